// The JSON reader's fuzz target, shared by the libFuzzer harness and the replay test of the
// kept inputs. Returns the first broken invariant, or the empty text when all hold.
#include "targets/json_target.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "gate/gate.h"
#include "junit/junit.h"
#include "summary/scores.h"
#include "summary/summary_tree.h"
#include "support/json.h"
#include "support/text.h"
#include "targets/xml_check.h"

namespace tallyvane::fuzz {
namespace jsonfuzz {
namespace {

// What the reader promises about every tree it returns: keys unique within an object, texts
// and keys valid UTF-8, numbers the nearest double to their literal. Walks without recursion
// because the reader admits 10000 levels.
std::string checkTree(const json::Value& root) {
  std::vector<const json::Value*> pending{&root};
  while (!pending.empty()) {
    const json::Value& v = *pending.back();
    pending.pop_back();
    switch (v.kind) {
      case json::Value::Kind::String:
        if (RepairUTF8(v.text) != v.text) return "string is not valid UTF-8";
        break;
      case json::Value::Kind::Number: {
        if (v.text.empty()) return "number without its literal";
        // strtod reads every JSON number literal and rounds to nearest, like the reader must;
        // a literal too small for a double is zero with its sign, too large is an error.
        const double want = std::strtod(v.text.c_str(), nullptr);
        if (std::memcmp(&want, &v.number, sizeof want) != 0) {
          return "number " + v.text + " is not the nearest double";
        }
        break;
      }
      case json::Value::Kind::Array:
        for (const json::Value& item : v.items) pending.push_back(&item);
        break;
      case json::Value::Kind::Object: {
        std::unordered_set<std::string_view> keys;
        for (const json::Member& m : v.members) {
          if (!keys.insert(m.first).second) return "repeated key kept: " + m.first;
          if (RepairUTF8(m.first) != m.first) return "key is not valid UTF-8";
          pending.push_back(&m.second);
        }
        break;
      }
      case json::Value::Kind::Null:
      case json::Value::Kind::Bool:
        break;
    }
  }
  return {};
}

void appendNumber(std::string& out, double d) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, ec == std::errc() ? end : buf);
}

// Writes `root` as compact JSON; numbers in their shortest round-trip form rather than as
// written, so reading them back also checks the reader on forms the input may not hold.
std::string write(const json::Value& root) {
  struct Frame {
    const json::Value* v;
    std::size_t next;
  };
  std::string out;
  std::vector<Frame> stack;
  auto leafOrOpen = [&](const json::Value& v) {
    switch (v.kind) {
      case json::Value::Kind::Null:
        out += "null";
        break;
      case json::Value::Kind::Bool:
        out += v.boolean ? "true" : "false";
        break;
      case json::Value::Kind::Number:
        appendNumber(out, v.number);
        break;
      case json::Value::Kind::String:
        json::AppendString(out, v.text);
        break;
      case json::Value::Kind::Array:
        out += '[';
        stack.push_back({&v, 0});
        break;
      case json::Value::Kind::Object:
        out += '{';
        stack.push_back({&v, 0});
        break;
    }
  };
  leafOrOpen(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const json::Value& v = *top.v;
    const std::size_t count = v.IsArray() ? v.items.size() : v.members.size();
    if (top.next == count) {
      out += v.IsArray() ? ']' : '}';
      stack.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    if (i > 0) out += ',';
    if (v.IsArray()) {
      leafOrOpen(v.items[i]);  // may grow the stack: `top` is not used after this
    } else {
      json::AppendString(out, v.members[i].first);
      out += ':';
      leafOrOpen(v.members[i].second);
    }
  }
  return out;
}

// Structure, order, texts and number values (bit for bit, so -0 stays -0).
bool sameTree(const json::Value& a, const json::Value& b) {
  std::vector<std::pair<const json::Value*, const json::Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind != y->kind) return false;
    switch (x->kind) {
      case json::Value::Kind::Null:
        break;
      case json::Value::Kind::Bool:
        if (x->boolean != y->boolean) return false;
        break;
      case json::Value::Kind::Number:
        if (std::memcmp(&x->number, &y->number, sizeof x->number) != 0) return false;
        break;
      case json::Value::Kind::String:
        if (x->text != y->text) return false;
        break;
      case json::Value::Kind::Array:
        if (x->items.size() != y->items.size()) return false;
        for (std::size_t i = 0; i < x->items.size(); ++i) {
          pending.emplace_back(&x->items[i], &y->items[i]);
        }
        break;
      case json::Value::Kind::Object:
        if (x->members.size() != y->members.size()) return false;
        for (std::size_t i = 0; i < x->members.size(); ++i) {
          if (x->members[i].first != y->members[i].first) return false;
          pending.emplace_back(&x->members[i].second, &y->members[i].second);
        }
        break;
    }
  }
  return true;
}

// ---- A second reader, written plainly from RFC 8259 and the repair rules ---------------
// Recursive, so it serves only inputs nested no deeper than kReferenceDepth.

constexpr std::size_t kReferenceDepth = 500;

// Validates one UTF-8 sequence at `*i`; on success appends it and moves past it, else
// appends U+FFFD and moves one byte on.
void copyUTF8(std::string_view s, std::size_t* i, std::string& out) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[*i + k]); };
  const unsigned char lead = b(0);
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  }
  bool ok = n != 0 && *i + n <= s.size();
  for (std::size_t k = 1; ok && k < n; ++k) {
    const unsigned char c = b(k);
    ok = k == 1 ? c >= lo && c <= hi : c >= 0x80 && c <= 0xBF;
  }
  if (ok) {
    out.append(s.substr(*i, n));
    *i += n;
  } else {
    out += "\xEF\xBF\xBD";
    *i += 1;
  }
}

class ReferenceReader {
 public:
  explicit ReferenceReader(std::string_view s) : s_(s) {}

  // nullopt when the text is not exactly one JSON value within the depth limit.
  std::optional<json::Value> read() {
    json::Value v;
    blanks();
    if (!value(v, 0)) return std::nullopt;
    blanks();
    if (i_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  bool more() const { return i_ < s_.size(); }
  char at() const { return s_[i_]; }
  void blanks() {
    while (more() && (at() == ' ' || at() == '\t' || at() == '\n' || at() == '\r')) ++i_;
  }
  bool eat(char c) {
    if (!more() || at() != c) return false;
    ++i_;
    return true;
  }
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  bool value(json::Value& v, std::size_t depth) {
    if (!more()) return false;
    switch (at()) {
      case '{':
        return object(v, depth + 1);
      case '[':
        return array(v, depth + 1);
      case '"':
        v.kind = json::Value::Kind::String;
        return string(v.text);
      case 't':
      case 'f':
        v.kind = json::Value::Kind::Bool;
        v.boolean = at() == 't';
        return word(v.boolean ? "true" : "false");
      case 'n':
        return word("null");
      default:
        return number(v);
    }
  }

  bool object(json::Value& v, std::size_t depth) {
    if (depth > kReferenceDepth) return false;
    ++i_;
    v.kind = json::Value::Kind::Object;
    std::vector<std::pair<std::string, json::Value>> all;
    blanks();
    if (!eat('}')) {
      do {
        blanks();
        std::string key;
        if (!more() || at() != '"' || !string(key)) return false;
        blanks();
        if (!eat(':')) return false;
        blanks();
        json::Value member;
        if (!value(member, depth)) return false;
        all.emplace_back(std::move(key), std::move(member));
        blanks();
      } while (eat(','));
      if (!eat('}')) return false;
    }
    // A repeated key keeps its last value, where its last occurrence stood.
    std::unordered_set<std::string> seen;
    for (std::size_t k = all.size(); k-- > 0;) {
      if (seen.insert(all[k].first).second) v.members.push_back(std::move(all[k]));
    }
    std::reverse(v.members.begin(), v.members.end());
    return true;
  }

  bool array(json::Value& v, std::size_t depth) {
    if (depth > kReferenceDepth) return false;
    ++i_;
    v.kind = json::Value::Kind::Array;
    blanks();
    if (eat(']')) return true;
    do {
      blanks();
      if (!value(v.items.emplace_back(), depth)) return false;
      blanks();
    } while (eat(','));
    return eat(']');
  }

  bool hex4(unsigned* out) {
    if (i_ + 4 > s_.size()) return false;
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_ + k];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    i_ += 4;
    *out = v;
    return true;
  }

  bool string(std::string& out) {
    ++i_;
    while (true) {
      if (!more()) return false;
      const auto c = static_cast<unsigned char>(at());
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        copyUTF8(s_, &i_, out);
        continue;
      }
      ++i_;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (!more()) return false;
      const char e = at();
      ++i_;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned unit = 0;
          if (!hex4(&unit)) return false;
          char32_t cp = unit;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            const std::size_t save = i_;
            unsigned low = 0;
            if (word("\\u") && hex4(&low) && low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else {
              i_ = save;
              cp = 0xFFFD;
            }
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            cp = 0xFFFD;
          }
          AppendUTF8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
  }

  bool number(json::Value& v) {
    const std::size_t start = i_;
    const auto digits = [&] {
      const std::size_t from = i_;
      while (more() && at() >= '0' && at() <= '9') ++i_;
      return i_ > from;
    };
    eat('-');
    if (eat('0')) {
      // a leading zero stands alone
    } else if (!digits()) {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (more() && (at() == 'e' || at() == 'E')) {
      ++i_;
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    v.kind = json::Value::Kind::Number;
    v.text = std::string(s_.substr(start, i_ - start));
    errno = 0;
    v.number = std::strtod(v.text.c_str(), nullptr);
    // Too large is an error; too small reads as the nearest value, zero or subnormal.
    return !(errno == ERANGE && std::isinf(v.number));
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// Deepest nesting of brackets outside strings, to tell whether the reference reader may run.
std::size_t bracketDepth(std::string_view s) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (inString) {
      if (c == '\\') ++i;
      if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Every summary gives a well-formed JUnit report, without a gate and under one that fails
// most scores and names one the summary lacks, so the scores' names reach the failure texts.
std::string checkJUnit(std::string_view input) {
  const Result<summary::SummaryTree> tree = summary::DecodeTree(input);
  if (!tree) return "the summary tree refuses what the reader accepts";
  gate::Thresholds minScore, maxDrop;
  minScore.fallback = 0.5;
  minScore.names = {"gone]]>\n&"};
  minScore.limits.emplace(minScore.names[0], 1.0);
  maxDrop.fallback = 0.0;
  gate::Gate gate;
  gate.Set(gate::kMinScoreVariable, std::move(minScore));
  gate.Set(gate::kMaxDropVariable, std::move(maxDrop));
  const summary::Scores scores = summary::ExtractScores(*tree);
  const gate::Verdict verdict = gate::Judge(gate, scores);
  for (const gate::Verdict* v : {static_cast<const gate::Verdict*>(nullptr), &verdict}) {
    const std::string xml = junit::Render(*tree, scores, v, "2026-12-20T19:00:00Z");
    if (std::string problem = CheckWellFormedXML(xml); !problem.empty()) {
      return "JUnit report not well formed: " + problem;
    }
  }
  return {};
}

// Where two trees read differently: every node, key, text and number literal; empty if nowhere.
std::string treeDifference(const summary::SummaryTree& owned, const summary::SummaryTree& inPlace) {
  const std::uint32_t end = inPlace.Root().End(0);
  if (owned.Root().End(0) != end) return "other nodes";
  for (std::uint32_t i = 0; i < end; ++i) {
    const summary::SummaryTree::Node& a = owned.At(i);
    const summary::SummaryTree::Node& b = inPlace.At(i);
    const bool text = a.kind == summary::SummaryTree::Kind::String && a.Text() != b.Text();
    const double x = a.Number(), y = b.Number();
    const bool number =
        a.kind == summary::SummaryTree::Kind::Number &&
        (std::memcmp(&x, &y, sizeof x) != 0 || owned.NumberLiteral(a) != inPlace.NumberLiteral(b) ||
         owned.NumberText(a) != inPlace.NumberText(b));
    if (a.kind != b.kind || a.dead != b.dead || a.End(i) != b.End(i) || a.Items() != b.Items() ||
        owned.Key(a) != inPlace.Key(b) || text || number) {
      return "node " + std::to_string(i);
    }
  }
  return {};
}

// The tree that holds its text (compacting it as it reads) stops with the reader's error for
// the whole text, and otherwise reads as the tree that reads the text where it stands: before
// the run's credentials are masked and after (the dictionary spells them as servers echo them).
std::string checkOwnedTree(std::string_view input, const Result<json::Value>& parsed) {
  Result<summary::SummaryTree> owned = summary::DecodeOwnedTree(std::string(input));
  if (!parsed) {
    if (owned) return "the tree holding its text accepts what the reader rejects";
    if (owned.error().Message() != parsed.error().Message()) {
      return "the tree holding its text stops with another error: " + owned.error().Message();
    }
    return {};
  }
  Result<summary::SummaryTree> inPlace = summary::DecodeTree(input);
  if (!owned || !inPlace) return "a summary tree refuses what the reader accepts";
  if (std::string where = treeDifference(*owned, *inPlace); !where.empty()) {
    return "the tree holding its text differs at " + where;
  }
  const std::string secrets[] = {"sk-12345678", "ghp_0123456789abcdef"};
  owned->Redact(secrets);
  inPlace->Redact(secrets);
  if (std::string where = treeDifference(*owned, *inPlace); !where.empty()) {
    return "the tree holding its text is masked otherwise at " + where;
  }
  return {};
}

}  // namespace
}  // namespace jsonfuzz

std::string CheckJSON(std::string_view input) {
  const Result<json::Value> parsed = json::Parse(input);
  if (std::string problem = jsonfuzz::checkOwnedTree(input, parsed); !problem.empty()) {
    return problem;
  }
  if (jsonfuzz::bracketDepth(input) <= jsonfuzz::kReferenceDepth) {
    const std::optional<json::Value> want = jsonfuzz::ReferenceReader(input).read();
    if (want.has_value() != parsed.has_value()) {
      return parsed ? "accepted what the reference reader rejects"
                    : "rejected what the reference reader accepts: " + parsed.error().Message();
    }
    if (want && !jsonfuzz::sameTree(*parsed, *want)) return "tree differs from the reference";
  }
  if (!parsed) {
    if (parsed.error().Message().empty()) return "failure without a message";
    return {};
  }
  if (std::string problem = jsonfuzz::checkTree(*parsed); !problem.empty()) return problem;
  const std::string written = jsonfuzz::write(*parsed);
  const Result<json::Value> again = json::Parse(written);
  if (!again) return "written form does not parse: " + again.error().Message();
  if (!jsonfuzz::sameTree(*parsed, *again)) return "written form reads back differently";
  const json::Value copy = *parsed;
  if (!jsonfuzz::sameTree(*parsed, copy)) return "copy differs from the original";
  return jsonfuzz::checkJUnit(input);
}

}  // namespace tallyvane::fuzz
