// The flat summary tree and its reader. The reader accepts exactly what json::Parse accepts and
// yields the same values; where it stops (every error) json::Parse judges, so error texts stay
// that reader's.
#include "summary/summary_tree.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "summary/number.h"
#include "support/digits.h"
#include "support/text.h"

namespace tallyvane::summary {

// A node per value is the tree's whole cost beside the summary text: a key is a place in the
// key table, not a pointer and a size, and a leaf keeps no end, to keep a node at 20 bytes.
static_assert(sizeof(SummaryTree::Node) == 20);

const char* SummaryTree::keep(std::string text) {
  auto& block = texts_.emplace_back(std::make_unique<char[]>(text.size() + 1));
  std::memcpy(block.get(), text.data(), text.size());
  return block.get();
}

class TreeBuilder {
 public:
  // With `own` (the text's own bytes, which the tree holds) the text is compacted as it is
  // read: what the tree refers to moves to the front, and the pages behind it are handed back.
  TreeBuilder(SummaryTree& tree, std::string_view text, char* own = nullptr)
      : tree_(tree), text_(text), own_(own) {}

  // False on anything json::Parse may judge differently.
  bool Run();

  // The bytes at the front of a compacted text that the tree refers to.
  std::size_t Kept() const { return kept_; }

  // After Run stopped on a compacted text: json::Parse's error for the text it was given. The
  // text before the stop is gone, so it is replaced by one as long that leaves json::Parse in
  // the same place: blanks, then the shortest JSON opening the same containers and expecting
  // what the reader expected there. Every error depends on no more than that and what follows.
  Error StoppedError();

 private:
  // What the reader expects next; with the open containers, all that an error depends on
  // besides the text from where the reader stopped.
  enum class Expect : std::uint8_t { Value, Key, Colon, AfterValue };
  // Consumed pages are handed back in steps of this, so there is one system call per step.
  static constexpr std::size_t kReleaseStep = std::size_t{1} << 20;

  static constexpr std::size_t kLinearScanLimit = 32;
  // Distinct keys looked up for sharing; past that (a summary of made-up keys) each further
  // key gets a place of its own, so the lookup table stays small.
  static constexpr std::size_t kSharedKeyLimit = 1 << 16;

  struct Frame {
    std::uint32_t node;
    std::size_t membersBegin;  // this object's slice of members_
    std::unique_ptr<std::unordered_map<std::string_view, std::uint32_t>> index;
  };

  bool atEnd() const { return pos_ >= text_.size(); }
  void skipBlanks() {
    while (pos_ < text_.size() && json::IsSpace(text_[pos_])) ++pos_;
  }
  bool parseString(const char** data, std::uint32_t* size);
  bool parseKey();
  bool parseNumber(double* value, std::uint32_t* literalAt, std::uint8_t* literalSize);
  bool parseLiteral(std::string_view word);
  bool inText(const char* data) const {
    return data >= text_.data() && data < text_.data() + text_.size();
  }
  const char* hold(const char* data, std::size_t size);
  const char* holdText(const char* data, std::size_t size);
  void release();
  std::uint32_t push(SummaryTree::Kind kind);
  std::uint32_t keyPlace(std::string_view key);
  void retireEarlierMember(Frame& frame, std::uint32_t node);
  void close();

  SummaryTree& tree_;
  std::string_view text_;
  char* own_;
  std::size_t kept_ = 0;      // compacting: the front of the text the tree refers to
  std::size_t released_ = 0;  // compacting: consumed bytes below this are handed back
  std::size_t pos_ = 0;
  // Where the token being read starts, what it is expected to be, and whether it comes first
  // in its container (after the opening bracket rather than after a comma).
  std::size_t at_ = 0;
  Expect expect_ = Expect::Value;
  bool first_ = true;
  std::vector<Frame> stack_;
  std::vector<std::uint32_t> members_;  // live members of every open object, innermost last
  const char* key_ = nullptr;           // the key of the member whose value comes next
  std::uint32_t keySize_ = 0;
  bool hasKey_ = false;
  // Open addressing over key places (0: free), a power of two in size, at most half full:
  // a lookup per member is a hash of a few bytes and, nearly always, one comparison.
  std::vector<std::uint32_t> keySlots_ = std::vector<std::uint32_t>(256);
  std::size_t sharedKeys_ = 0;
  // Places below this one are shared: two of them are the same key only if the same place.
  std::uint32_t unshared_ = UINT32_MAX;
};

// The string at the opening quote at pos_: a view into the text when it needs no decoding,
// else its decoded form kept by the tree.
bool TreeBuilder::parseString(const char** data, std::uint32_t* size) {
  const std::size_t start = pos_ + 1;
  std::string decoded;
  bool copied = false;
  if (json::ReadStringLiteral(text_, &pos_, decoded, &copied) != json::LiteralEnd::Closed) {
    return false;
  }
  const std::size_t bytes = copied ? decoded.size() : pos_ - 1 - start;
  if (pos_ - 1 - start > UINT32_MAX || bytes > UINT32_MAX) return false;
  *size = static_cast<std::uint32_t>(bytes);
  *data = copied ? tree_.keep(std::move(decoded)) : text_.data() + start;
  return true;
}

// An object member's key at pos_ and the colon after it; the key is kept for the value's node.
bool TreeBuilder::parseKey() {
  expect_ = Expect::Key;
  at_ = pos_;
  if (atEnd() || text_[pos_] != '"' || !parseString(&key_, &keySize_)) return false;
  hasKey_ = true;
  skipBlanks();
  expect_ = Expect::Colon;
  at_ = pos_;
  if (atEnd() || text_[pos_] != ':') return false;
  ++pos_;
  return true;
}

// A number, and its literal's place when a writer may copy the literal.
bool TreeBuilder::parseNumber(double* value, std::uint32_t* literalAt, std::uint8_t* literalSize) {
  const std::size_t start = pos_;
  if (json::ScanNumberLiteral(text_, &pos_) != json::NumberEnd::Closed) return false;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  const std::string_view literal(first, pos_ - start);
  const bool copyable = start < UINT32_MAX && IsNumberText(literal);
  *literalAt = start < UINT32_MAX ? static_cast<std::uint32_t>(start) : UINT32_MAX;
  *literalSize = copyable ? static_cast<std::uint8_t>(literal.size()) : 0;
  const auto [ptr, ec] = std::from_chars(first, last, *value);
  if (ec == std::errc::result_out_of_range) {
    // Too small or too large for a double: json::Parse's reading of the literal alone decides
    // (a tiny one is zero with its sign, written as such; a huge one is its error).
    const Result<json::Value> alone = json::Parse(literal);
    if (!alone) return false;
    *value = alone->number;
    *literalSize = 0;
    return true;
  }
  return ec == std::errc() && ptr == last;
}

// Compacting: `size` bytes at `data` in the text moved down to the kept front, which never
// passes what has been read; where they stand now.
const char* TreeBuilder::hold(const char* data, std::size_t size) {
  char* front = own_ + kept_;
  if (front != data) std::memmove(front, data, size);
  kept_ += size;
  return front;
}

// Compacting: a text or key held, and a closing quote after it, as in the text: Redact takes a
// secret spelled in a text to be spelled in the whole kept front, and a character reference
// without its ";" at the end of a text would otherwise read on into digits held after it.
// The text's quotes are consumed and never held, so the quote fits.
const char* TreeBuilder::holdText(const char* data, std::size_t size) {
  const char* held = hold(data, size);
  own_[kept_++] = '"';
  return held;
}

// Compacting: the whole pages between the kept front and what has been read hold nothing the
// tree refers to any more. Given back, they read as zeros if touched again, which only the
// kept front growing into them does.
void TreeBuilder::release() {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(own_);
  const std::uintptr_t low = (base + std::max(kept_, released_) + page - 1) & ~(page - 1);
  const std::uintptr_t high = (base + pos_) & ~(page - 1);
  if (high > low) ::madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
  released_ = pos_;
}

bool TreeBuilder::parseLiteral(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

std::uint32_t TreeBuilder::push(SummaryTree::Kind kind) {
  const auto index = static_cast<std::uint32_t>(tree_.nodes_.size());
  const std::uint32_t key = hasKey_ ? keyPlace({key_, keySize_}) : 0;
  SummaryTree::Node& node = tree_.nodes_.emplace_back();
  node.key = key;
  node.SetText(nullptr);
  node.kind = kind;
  if (node.IsContainer()) node.SetEnd(index + 1);
  key_ = nullptr;
  keySize_ = 0;
  hasKey_ = false;
  if (!stack_.empty() && tree_.nodes_[stack_.back().node].kind == SummaryTree::Kind::Object) {
    retireEarlierMember(stack_.back(), index);
  }
  return index;
}

namespace {

// Every byte counts, so keys alike but for their middle do not all fall on one slot.
std::uint64_t keyHash(std::string_view key) {
  std::uint64_t h = key.size() * 0x9E3779B97F4A7C15u;
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, key.data() + i, 8);
    h = (h ^ word) * 0xC2B2AE3D27D4EB4Fu;
    h ^= h >> 29;
  }
  for (; i < key.size(); ++i) h = (h ^ static_cast<unsigned char>(key[i])) * 0x100000001B3u;
  return h ^ (h >> 32);
}

}  // namespace

std::uint32_t TreeBuilder::keyPlace(std::string_view key) {
  auto& keys = tree_.keys_;
  const auto next = static_cast<std::uint32_t>(keys.size());
  std::size_t mask = keySlots_.size() - 1;
  std::size_t slot = keyHash(key) & mask;
  while (keySlots_[slot] != 0) {
    if (keys[keySlots_[slot]] == key) return keySlots_[slot];
    slot = (slot + 1) & mask;
  }
  keys.push_back(own_ != nullptr && inText(key.data())
                     ? std::string_view(holdText(key.data(), key.size()), key.size())
                     : key);
  if (sharedKeys_ >= kSharedKeyLimit) {
    unshared_ = std::min(unshared_, next);
    return next;
  }
  keySlots_[slot] = next;
  if (++sharedKeys_ * 2 > keySlots_.size()) {
    std::vector<std::uint32_t> grown(keySlots_.size() * 2);
    mask = grown.size() - 1;
    for (const std::uint32_t place : keySlots_) {
      if (place == 0) continue;
      std::size_t at = keyHash(keys[place]) & mask;
      while (grown[at] != 0) at = (at + 1) & mask;
      grown[at] = place;
    }
    keySlots_ = std::move(grown);
  }
  return next;
}

// A repeated key: the earlier member is dropped and the new one, where it stands, is live.
void TreeBuilder::retireEarlierMember(Frame& frame, std::uint32_t node) {
  const std::uint32_t place = tree_.nodes_[node].key;
  const std::string_view key = tree_.keys_[place];
  if (frame.index) {
    auto [it, added] = frame.index->try_emplace(key, node);
    if (!added) {
      tree_.nodes_[it->second].dead = true;
      it->second = node;
    }
    return;
  }
  for (std::size_t i = frame.membersBegin; i < members_.size(); ++i) {
    const std::uint32_t other = tree_.nodes_[members_[i]].key;
    if (other == place ||
        ((other >= unshared_ || place >= unshared_) && tree_.keys_[other] == key)) {
      tree_.nodes_[members_[i]].dead = true;
      members_[i] = node;
      return;
    }
  }
  members_.push_back(node);
  if (members_.size() - frame.membersBegin > kLinearScanLimit) {
    frame.index = std::make_unique<std::unordered_map<std::string_view, std::uint32_t>>();
    for (std::size_t i = frame.membersBegin; i < members_.size(); ++i) {
      frame.index->emplace(tree_.Key(tree_.nodes_[members_[i]]), members_[i]);
    }
    members_.resize(frame.membersBegin);
  }
}

void TreeBuilder::close() {
  const Frame& frame = stack_.back();
  auto& nodes = tree_.nodes_;
  SummaryTree::Node& node = nodes[frame.node];
  node.SetEnd(static_cast<std::uint32_t>(nodes.size()));
  std::uint32_t items = 0;
  tree_.ForEachChild(frame.node, [&](std::uint32_t c) { items += 1 + nodes[c].Items(); });
  node.size = items;
  members_.resize(frame.membersBegin);
  stack_.pop_back();
}

bool TreeBuilder::Run() {
  using Kind = SummaryTree::Kind;
  tree_.nodes_.reserve(text_.size() / 16 + 1);
  skipBlanks();
  while (true) {
    skipBlanks();
    expect_ = Expect::Value;
    at_ = pos_;
    if (atEnd()) return false;
    const char c = text_[pos_];
    if (c == '{' || c == '[') {
      if (stack_.size() >= json::kMaxDepth) return false;
      ++pos_;
      const std::uint32_t node = push(c == '{' ? Kind::Object : Kind::Array);
      stack_.push_back({node, members_.size(), nullptr});
      first_ = true;
      skipBlanks();
      if (!atEnd() && text_[pos_] == (c == '{' ? '}' : ']')) {
        ++pos_;
        close();
      } else {
        if (c == '{' && !parseKey()) return false;
        continue;
      }
    } else if (c == '"') {
      const std::uint32_t node = push(Kind::String);
      const char* data;
      std::uint32_t size;
      if (!parseString(&data, &size)) return false;
      if (own_ != nullptr && inText(data)) data = holdText(data, size);
      tree_.nodes_[node].SetText(data);
      tree_.nodes_[node].size = size;
    } else if (c == '-' || IsDigit(c)) {
      double value;
      std::uint32_t literalAt;
      std::uint8_t literalSize;
      if (!parseNumber(&value, &literalAt, &literalSize)) return false;
      SummaryTree::Node& node = tree_.nodes_[push(Kind::Number)];
      node.SetNumber(value);
      if (own_ != nullptr) {
        // The literal kept, and a blank after it, which ends it for a scan where the next
        // kept bytes would run on. Only a number at the top has no byte before it to spare,
        // and nothing is kept after that one.
        literalAt = static_cast<std::uint32_t>(kept_);
        hold(text_.data() + at_, pos_ - at_);
        if (kept_ < pos_) own_[kept_++] = ' ';
      }
      node.size = literalAt;
      node.form = literalSize;
    } else if (c == 't' || c == 'f') {
      if (!parseLiteral(c == 't' ? "true" : "false")) return false;
      push(Kind::Bool);
    } else if (c == 'n') {
      if (!parseLiteral("null")) return false;
      push(Kind::Null);
    } else {
      return false;
    }

    if (own_ != nullptr && pos_ - released_ >= kReleaseStep) release();
    // After a complete value: a separator, or the ends of containers.
    while (true) {
      skipBlanks();
      expect_ = Expect::AfterValue;
      at_ = pos_;
      if (stack_.empty()) return atEnd();
      if (atEnd()) return false;
      const bool object = tree_.nodes_[stack_.back().node].kind == Kind::Object;
      const char next = text_[pos_++];
      if (next == ',') {
        first_ = false;
        if (object) {
          skipBlanks();
          if (!parseKey()) return false;
        }
        break;
      }
      if (next != (object ? '}' : ']')) return false;
      close();
    }
  }
}

Error TreeBuilder::StoppedError() {
  std::string lead;
  for (std::size_t i = 0; i < stack_.size(); ++i) {
    const bool object = tree_.nodes_[stack_[i].node].kind == SummaryTree::Kind::Object;
    if (i + 1 < stack_.size()) {
      lead += object ? R"({"":)" : "[";
      continue;
    }
    switch (expect_) {
      case Expect::Value:
        lead += object ? R"({"":)" : (first_ ? "[" : "[0,");
        break;
      case Expect::Key:
        lead += first_ ? "{" : R"({"":0,)";
        break;
      case Expect::Colon:
        lead += R"({"")";
        break;
      case Expect::AfterValue:
        lead += object ? R"({"":0)" : "[0";
        break;
    }
  }
  if (stack_.empty() && expect_ == Expect::AfterValue) lead += "0";
  // Each piece is no longer than the text it stands for, so the lead fits before the stop,
  // and json::Parse rejects what the reader stopped on; the last line only guards that.
  if (lead.size() <= at_) {
    std::memcpy(own_, lead.data(), lead.size());
    std::memset(own_ + lead.size(), ' ', at_ - lead.size());
    if (Result<json::Value> judged = json::Parse(text_); !judged) return std::move(judged.error());
  }
  return Error("cannot read the summary at offset " + std::to_string(at_));
}

SummaryTree SummaryTree::FromValue(const json::Value& value) {
  SummaryTree tree;
  struct Open {
    const json::Value* value;
    std::uint32_t node;
    std::size_t next;
  };
  std::vector<Open> open;
  const auto add = [&](const json::Value& v, std::string_view key, bool member) {
    const auto index = static_cast<std::uint32_t>(tree.nodes_.size());
    const auto place = static_cast<std::uint32_t>(tree.keys_.size());
    if (member) tree.keys_.push_back(key);
    Node& node = tree.nodes_.emplace_back();
    node.key = member ? place : 0;
    node.SetText(nullptr);
    switch (v.kind) {
      case json::Value::Kind::Null:
        node.kind = Kind::Null;
        break;
      case json::Value::Kind::Bool:
        node.kind = Kind::Bool;
        break;
      case json::Value::Kind::Number:
        node.kind = Kind::Number;
        node.SetNumber(v.number);
        break;
      case json::Value::Kind::String:
        node.kind = Kind::String;
        node.SetText(v.text.data());
        node.size = static_cast<std::uint32_t>(v.text.size());
        break;
      case json::Value::Kind::Array:
      case json::Value::Kind::Object:
        node.kind = v.IsArray() ? Kind::Array : Kind::Object;
        node.SetEnd(index + 1);
        open.push_back({&v, index, 0});
        break;
    }
  };
  add(value, {}, false);
  while (!open.empty()) {
    Open& top = open.back();
    const json::Value& v = *top.value;
    const std::size_t count = v.IsArray() ? v.items.size() : v.members.size();
    if (top.next == count) {
      Node& node = tree.nodes_[top.node];
      node.SetEnd(static_cast<std::uint32_t>(tree.nodes_.size()));
      node.size = static_cast<std::uint32_t>(node.End(top.node) - top.node - 1);
      open.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    if (v.IsArray()) {
      add(v.items[i], {}, false);
    } else {
      add(v.members[i].second, v.members[i].first, true);
    }
  }
  return tree;
}

void SummaryTree::Redact(std::span<const std::string> secrets) {
  std::vector<std::string_view> wanted;
  std::size_t shortest = SIZE_MAX;
  for (const std::string& secret : secrets) {
    // Blanks around a key go out in the header but are no part of what a server echoes.
    const std::string_view trimmed = TrimBlanks(secret);
    if (trimmed.size() < kMinSecretLength) continue;
    wanted.push_back(trimmed);
    shortest = std::min(shortest, trimmed.size());
  }
  if (wanted.empty()) return;
  // A secret may stand spelled as a server echoes it (percent-encoded, JSON-escaped, as
  // character references): HoldsSecret finds any spelling RedactSecrets masks, without
  // copying the text, and every spelling is at least as long as the secret.
  const auto holds = [&](std::string_view text) {
    if (text.size() < shortest) return false;
    for (const std::string_view secret : wanted) {
      if (HoldsSecret(text, secret)) return true;
    }
    return false;
  };
  // Most keys and texts are slices of the summary text: when that holds no secret, none of
  // them does, and only the texts decoding changed are looked at. (Whatever `holds` finds in
  // a slice it finds in the whole.)
  const std::string_view source(source_, sourceSize_);
  const bool inSource = holds(source);
  const auto sliceOfSource = [&](const char* text) {
    return !source.empty() && text >= source.data() && text < source.data() + source.size();
  };
  // A text that holds none is left as it is, so masking by one secret can only bring
  // another to light in a text that is being masked anyway.
  const auto masked = [&](std::string_view text) {
    std::string out(text);
    for (const std::string_view secret : wanted) out = RedactSecrets(std::move(out), {secret});
    return out;
  };
  // A key stands once in the key table however many members share it.
  for (std::string_view& key : keys_) {
    if (!inSource && sliceOfSource(key.data())) continue;
    if (holds(key)) {
      std::string text = masked(key);
      const std::size_t size = text.size();
      key = {keep(std::move(text)), size};
    }
  }
  for (Node& node : nodes_) {
    if (node.kind != Kind::String || (!inSource && sliceOfSource(node.TextData()))) continue;
    if (holds(node.Text())) {
      std::string text = masked(node.Text());
      node.size = static_cast<std::uint32_t>(text.size());
      node.SetText(keep(std::move(text)));
    }
  }
}

std::string_view SummaryTree::NumberLiteral(const Node& node) const {
  if (node.kind != Kind::Number || source_ == nullptr || node.size == UINT32_MAX) return {};
  const std::string_view text(source_, sourceSize_);
  std::size_t end = node.size;
  if (json::ScanNumberLiteral(text, &end) != json::NumberEnd::Closed) return {};
  return text.substr(node.size, end - node.size);
}

const SummaryTree::Node* SummaryTree::Member(std::uint32_t index, std::string_view key) const {
  if (nodes_[index].kind != Kind::Object) return nullptr;
  const Node* found = nullptr;
  ForEachChild(index, [&](std::uint32_t c) {
    if (keys_[nodes_[c].key] == key) found = &nodes_[c];
  });
  return found;
}

Result<SummaryTree> DecodeTree(std::string_view text) {
  SummaryTree tree;
  tree.source_ = text.data();
  tree.sourceSize_ = text.size();
  if (TreeBuilder(tree, text).Run()) return tree;
  // The other reader decides: its error as it stands, or its tree where it accepts more.
  Result<json::Value> value = json::Parse(text);
  if (!value) return Fail(std::move(value.error()));
  auto owned = std::make_unique<json::Value>(std::move(*value));
  tree = SummaryTree::FromValue(*owned);  // no literals to copy: every number is written out
  tree.owned_ = std::move(owned);
  return tree;
}

Result<SummaryTree> DecodeOwnedTree(std::string text) {
  auto own = std::make_unique<std::string>(std::move(text));
  // A node's offsets are 32 bits: a longer text is read where it stands.
  if (own->size() > UINT32_MAX) {
    Result<SummaryTree> tree = DecodeTree(*own);
    if (tree) tree->ownedSource_ = std::move(own);
    return tree;
  }
  SummaryTree tree;
  TreeBuilder builder(tree, *own, own->data());
  if (!builder.Run()) return Fail(builder.StoppedError());
  tree.source_ = own->data();
  tree.sourceSize_ = builder.Kept();
  tree.ownedSource_ = std::move(own);
  return tree;
}

}  // namespace tallyvane::summary
