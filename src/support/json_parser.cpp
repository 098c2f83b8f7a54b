// The JSON reader: a single pass over the text with an explicit stack of open containers,
// so nesting depth costs heap, not call stack. Pure functions; no shared state.
#include "support/json.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <system_error>
#include <utility>

#include "support/digits.h"
#include "support/text.h"

namespace tallyvane::json {
namespace {

// Shows one input byte in an error message: printable ASCII as itself, controls and stray
// bytes as '\xNN', a valid multi-byte character as U+XXXX.
std::string describeChar(std::string_view text, std::size_t pos) {
  const unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b == '\'') return R"('\'')";
  if (b >= 0x20 && b < 0x7F) return std::string{'\'', static_cast<char>(b), '\''};
  if (b == '\n') return R"('\n')";
  if (b == '\r') return R"('\r')";
  if (b == '\t') return R"('\t')";
  if (b >= 0x80) {
    std::size_t next = pos;
    char32_t cp;
    if (DecodeUTF8(text, &next, &cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
      return buf;
    }
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "'\\x%02x'", b);
  return buf;
}

std::string atOffset(std::size_t pos) {
  return " at offset " + std::to_string(pos);
}

// Number literals in messages are cut short so a hostile text is never echoed at length.
std::string shortLiteral(std::string_view literal) {
  constexpr std::size_t kMaxShown = 32;
  if (literal.size() <= kMaxShown) return std::string(literal);
  return std::string(literal.substr(0, kMaxShown)) + "... (" + std::to_string(literal.size()) +
         " bytes)";
}

// The position of the value's first significant digit relative to the decimal point,
// shifted by the exponent: positive for huge magnitudes, negative for tiny ones. Only
// its sign matters, to tell overflow from underflow.
std::int64_t decimalMagnitude(std::string_view literal) {
  std::size_t i = literal[0] == '-' ? 1 : 0;
  std::int64_t magnitude = 0;
  if (literal[i] == '0') {
    ++i;
    if (i < literal.size() && literal[i] == '.') {
      ++i;
      while (i < literal.size() && literal[i] == '0') --magnitude, ++i;
    }
  } else {
    while (i < literal.size() && IsDigit(literal[i])) ++magnitude, ++i;
  }
  while (i < literal.size() && literal[i] != 'e' && literal[i] != 'E') ++i;
  if (i == literal.size()) return magnitude;
  ++i;
  const bool negative = literal[i] == '-';
  if (literal[i] == '-' || literal[i] == '+') ++i;
  constexpr std::int64_t kCap = std::int64_t{1} << 40;  // far beyond any double's range
  std::int64_t exponent = 0;
  for (; i < literal.size() && exponent < kCap; ++i) exponent = exponent * 10 + (literal[i] - '0');
  return negative ? magnitude - exponent : magnitude + exponent;
}

// One open array or object.
struct Frame {
  Value value;
  std::string key;  // object: the key whose value is being read

  // Object: a hash index of the live members, built once the object outgrows a short
  // linear scan, so repeated keys are found in constant time.
  struct Slot {
    std::size_t hash = 0;
    std::size_t index = 0;  // member index + 1; 0 marks an empty slot
  };
  std::vector<Slot> slots;
  std::size_t live = 0;
  // Members replaced by a later occurrence of their key, to be dropped; `dead` may be
  // shorter than the member list, the members past its end being live.
  std::vector<bool> dead;
  std::size_t deadCount = 0;

  bool IsDead(std::size_t i) const { return i < dead.size() && dead[i]; }
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Value> Run();

 private:
  static constexpr std::size_t kLinearScanLimit = 8;

  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skipBlanks();

  std::unexpected<Error> unexpected(std::string_view context) const;
  std::unexpected<Error> unexpectedEnd() const;

  Status parseString(std::string& out);
  Status parseKey(std::string& key);
  Status parseNumber(Value& out);
  Status parseLiteral(std::string_view word, Value& out);
  Status parseScalar(char c, Value& out);

  void addMember(Frame& frame, Value&& value);
  void compactMembers(Frame& frame);
  void indexMember(Frame& frame, std::size_t hash, std::size_t index);
  void buildIndex(Frame& frame);
  Value closeObject(Frame& frame);

  std::string_view text_;
  std::size_t pos_ = 0;
};

void Parser::skipBlanks() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (!IsSpace(c)) return;
    ++pos_;
  }
}

std::unexpected<Error> Parser::unexpected(std::string_view context) const {
  if (atEnd()) return unexpectedEnd();
  return Fail("invalid character " + describeChar(text_, pos_) + " " + std::string(context) +
              atOffset(pos_));
}

std::unexpected<Error> Parser::unexpectedEnd() const {
  return Fail("unexpected end of JSON input");
}

// Reads the string starting at the opening quote at pos_ into `out`.
Status Parser::parseString(std::string& out) {
  const std::size_t start = pos_ + 1;
  bool decoded = false;
  switch (ReadStringLiteral(text_, &pos_, out, &decoded)) {
    case LiteralEnd::Closed:
      if (!decoded) out.append(text_.substr(start, pos_ - 1 - start));
      return {};
    case LiteralEnd::InputEnd:
      return unexpectedEnd();
    case LiteralEnd::ControlByte:
      return unexpected("in string literal");
    case LiteralEnd::BadEscape:
      return unexpected("in string escape code");
    case LiteralEnd::BadHexEscape:
      return unexpected("in \\u hexadecimal character escape");
  }
  return unexpected("in string literal");
}

Status Parser::parseNumber(Value& out) {
  const std::size_t start = pos_;
  if (const NumberEnd end = ScanNumberLiteral(text_, &pos_); end != NumberEnd::Closed) {
    // Where the missing digit was wanted, by NumberEnd.
    static constexpr std::string_view kWhere[] = {"", "in numeric literal",
                                                  "after decimal point in numeric literal",
                                                  "in exponent of numeric literal"};
    return unexpected(kWhere[static_cast<int>(end)]);
  }
  const std::string_view literal = text_.substr(start, pos_ - start);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (decimalMagnitude(literal) > 0) {
      return Fail("number " + shortLiteral(literal) + " out of range" + atOffset(start));
    }
    value = literal[0] == '-' ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != literal.data() + literal.size()) {
    return Fail("invalid number " + shortLiteral(literal) + atOffset(start));
  }
  out.kind = Value::Kind::Number;
  out.number = value;
  out.text = literal;
  return {};
}

// An object member's key and the colon after it.
Status Parser::parseKey(std::string& key) {
  if (atEnd() || peek() != '"') return unexpected("looking for beginning of object key string");
  if (Status st = parseString(key); !st) return st;
  skipBlanks();
  if (atEnd() || peek() != ':') return unexpected("after object key");
  ++pos_;
  return {};
}

Status Parser::parseLiteral(std::string_view word, Value& out) {
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (atEnd()) return unexpectedEnd();
    if (peek() != word[k]) {
      return unexpected("in literal " + std::string(word) + " (expecting '" + word[k] + "')");
    }
    ++pos_;
  }
  if (word == "null") {
    out.kind = Value::Kind::Null;
  } else {
    out.kind = Value::Kind::Bool;
    out.boolean = word == "true";
  }
  return {};
}

void Parser::indexMember(Frame& frame, std::size_t hash, std::size_t index) {
  const std::size_t mask = frame.slots.size() - 1;
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    Frame::Slot& slot = frame.slots[s];
    if (slot.index == 0) {
      slot = {hash, index + 1};
      return;
    }
  }
}

void Parser::buildIndex(Frame& frame) {
  std::size_t size = 16;
  while (size < frame.live * 2) size *= 2;
  frame.slots.assign(size, {});
  const auto& members = frame.value.members;
  const std::hash<std::string_view> hasher;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!frame.IsDead(i)) indexMember(frame, hasher(members[i].first), i);
  }
}

// Drops the members that a later occurrence of their key replaced, keeping the order of the
// others.
void Parser::compactMembers(Frame& frame) {
  auto& members = frame.value.members;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (frame.IsDead(i)) continue;
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.erase(members.begin() + kept, members.end());
  frame.dead.clear();
  frame.deadCount = 0;
}

// Adds frame.key: value to the open object. A repeated key retires the earlier member, so
// the survivor stands where the last occurrence stood.
void Parser::addMember(Frame& frame, Value&& value) {
  auto& members = frame.value.members;
  const std::size_t index = members.size();
  std::size_t previous = 0;  // index + 1 of the member this one replaces; 0 if none
  std::size_t hash = 0;
  Frame::Slot* slot = nullptr;
  if (frame.slots.empty()) {
    // Only the latest occurrence of a key is live, and a backward scan meets it first.
    for (std::size_t i = members.size(); i-- > 0;) {
      if (members[i].first == frame.key) {
        previous = i + 1;
        break;
      }
    }
  } else {
    hash = std::hash<std::string_view>{}(frame.key);
    const std::size_t mask = frame.slots.size() - 1;
    for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
      slot = &frame.slots[s];
      if (slot->index == 0) break;
      if (slot->hash == hash && members[slot->index - 1].first == frame.key) {
        previous = slot->index;
        break;
      }
    }
  }
  if (previous != 0) {
    if (frame.dead.size() < previous) frame.dead.resize(members.size());
    frame.dead[previous - 1] = true;
    ++frame.deadCount;
    --frame.live;
    // The retired value is not needed any more; free it now rather than at the close.
    members[previous - 1].second = Value();
  }
  members.emplace_back(std::move(frame.key), std::move(value));
  ++frame.live;
  if (slot != nullptr) *slot = {hash, index + 1};

  // An object that repeats a few keys many times must not grow with the repeats.
  if (frame.deadCount > kLinearScanLimit && frame.deadCount > frame.live) {
    compactMembers(frame);
    if (!frame.slots.empty()) buildIndex(frame);
  }
  if (frame.slots.empty() ? frame.live > kLinearScanLimit : frame.live * 2 > frame.slots.size()) {
    buildIndex(frame);
  }
}

Value Parser::closeObject(Frame& frame) {
  if (frame.deadCount > 0) compactMembers(frame);
  return std::move(frame.value);
}

// A value that is no container, starting with `c` at pos_.
Status Parser::parseScalar(char c, Value& out) {
  if (c == '"') {
    out.kind = Value::Kind::String;
    return parseString(out.text);
  }
  if (c == '-' || IsDigit(c)) return parseNumber(out);
  if (c == 't') return parseLiteral("true", out);
  if (c == 'f') return parseLiteral("false", out);
  if (c == 'n') return parseLiteral("null", out);
  return unexpected("looking for beginning of value");
}

Result<Value> Parser::Run() {
  std::vector<Frame> stack;
  Value done;  // the value just completed, to be placed into its container
  skipBlanks();
  while (true) {
    // Expecting the start of a value.
    skipBlanks();
    if (atEnd()) return unexpectedEnd();
    const char c = peek();
    bool completed = true;
    if (c == '{' || c == '[') {
      if (stack.size() >= kMaxDepth) {
        return Fail("exceeded max depth of " + std::to_string(kMaxDepth) + atOffset(pos_));
      }
      ++pos_;
      Frame& frame = stack.emplace_back();
      frame.value.kind = c == '{' ? Value::Kind::Object : Value::Kind::Array;
      skipBlanks();
      if (!atEnd() && peek() == (c == '{' ? '}' : ']')) {
        ++pos_;
        done = std::move(frame.value);
        stack.pop_back();
      } else if (c == '[') {
        completed = false;
      } else {
        if (auto st = parseKey(frame.key); !st) return std::unexpected(std::move(st.error()));
        completed = false;
      }
    } else {
      done = Value();
      if (Status st = parseScalar(c, done); !st) return std::unexpected(std::move(st.error()));
    }
    if (!completed) continue;

    // Place completed values into their containers, closing containers as they end.
    while (true) {
      if (stack.empty()) {
        skipBlanks();
        if (!atEnd()) return unexpected("after top-level value");
        return done;
      }
      Frame& frame = stack.back();
      skipBlanks();
      if (frame.value.kind == Value::Kind::Array) {
        frame.value.items.push_back(std::move(done));
        if (atEnd()) return unexpectedEnd();
        if (peek() == ',') {
          ++pos_;
          break;
        }
        if (peek() != ']') return unexpected("after array element");
        ++pos_;
        done = std::move(frame.value);
        stack.pop_back();
        continue;
      }
      addMember(frame, std::move(done));
      if (atEnd()) return unexpectedEnd();
      if (peek() == ',') {
        ++pos_;
        skipBlanks();
        if (auto st = parseKey(frame.key); !st) return std::unexpected(std::move(st.error()));
        break;
      }
      if (peek() != '}') return unexpected("after object key:value pair");
      ++pos_;
      done = closeObject(frame);
      stack.pop_back();
    }
  }
}

}  // namespace

Result<Value> Parse(std::string_view text) {
  return Parser(text).Run();
}

}  // namespace tallyvane::json
