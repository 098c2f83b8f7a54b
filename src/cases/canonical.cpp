// The key of a case: its input as canonical JSON, so the same input written with other blanks,
// member order or number spelling pairs with itself.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "cases/cases.h"
#include "support/text.h"

namespace tallyvane::cases {
namespace {

void appendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // the start of the bytes not yet appended, all needing no escape
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
  }
  out.append(s, plain, s.size() - plain);
  out += '"';
}

void appendNumber(std::string& out, double value) {
  // The reader gives a literal beyond the double range as an infinity; JSON has none, so
  // such inputs key on the literal's sign alone, as any other reader of doubles would.
  if (!std::isfinite(value)) {
    out += std::isnan(value) ? "null" : (value < 0 ? "-1e999" : "1e999");
    return;
  }
  if (value == 0) value = 0;  // minus zero reads as zero
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec == std::errc()) out.append(buf, end);
}

// One open array or object: its value and the next item, members in key order.
struct Frame {
  const json::Value* value;
  std::size_t next = 0;
  std::vector<const json::Member*> members;
};

}  // namespace

std::string CanonicalJSON(const json::Value& root) {
  std::string out;
  std::vector<Frame> stack;
  // Writes a scalar, or opens a container and leaves it on the stack.
  auto begin = [&](const json::Value& v) {
    switch (v.kind) {
      case json::Value::Kind::Null:
        out += "null";
        return;
      case json::Value::Kind::Bool:
        out += v.boolean ? "true" : "false";
        return;
      case json::Value::Kind::Number:
        appendNumber(out, v.number);
        return;
      case json::Value::Kind::String:
        appendString(out, v.text);
        return;
      case json::Value::Kind::Array:
        out += '[';
        stack.push_back({&v, 0, {}});
        return;
      case json::Value::Kind::Object: {
        out += '{';
        Frame frame{&v, 0, {}};
        frame.members.reserve(v.members.size());
        for (const json::Member& m : v.members) frame.members.push_back(&m);
        // UTF-8 byte order is code point order.
        std::ranges::sort(frame.members, [](const json::Member* a, const json::Member* b) {
          return a->first < b->first;
        });
        stack.push_back(std::move(frame));
        return;
      }
    }
  };
  begin(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const bool object = top.value->IsObject();
    const std::size_t size = object ? top.members.size() : top.value->items.size();
    if (top.next == size) {
      out += object ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out += ',';
    const std::size_t at = top.next++;
    if (object) {
      appendString(out, top.members[at]->first);
      out += ':';
      begin(top.members[at]->second);  // may grow the stack: `top` is not used after this
    } else {
      begin(top.value->items[at]);
    }
  }
  return out;
}

std::string CaseText(const json::Value& value, std::size_t limit,
                     std::span<const std::string> secrets) {
  return CaseText(value, value.IsString() ? std::string_view() : CanonicalJSON(value), limit,
                  secrets);
}

std::string CaseText(const json::Value& value, std::string_view canonical, std::size_t limit,
                     std::span<const std::string> secrets) {
  std::string text = value.IsString() ? value.text : std::string(canonical);
  for (const std::string& secret : secrets) text = RedactSecrets(std::move(text), {secret});
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < text.size() && count < limit) {
    char32_t cp;
    DecodeUTF8(text, &pos, &cp);
    ++count;
  }
  if (pos < text.size()) {
    text.resize(pos);
    text += "…";
  }
  // Kept for every case of both experiments: no room beyond the cut text.
  text.shrink_to_fit();
  return text;
}

}  // namespace tallyvane::cases
