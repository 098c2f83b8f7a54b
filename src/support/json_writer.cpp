// The JSON writer: a text as a JSON string literal, safe to embed in any JSON body, and a
// decoded value written back compactly. Pure; no shared state.
#include "support/json.h"

#include <algorithm>
#include <string>
#include <vector>

#include "support/digits.h"
#include "support/text.h"

namespace tallyvane::json {
namespace {

void appendHex4(std::string& out, unsigned v) {
  out += "\\u";
  AppendHex(out, v, 4);
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t run = 0;  // start of bytes still to be copied unchanged
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    char32_t cp = b;
    if (b >= 0x80) {
      const bool valid = DecodeUTF8(s, &i, &cp);
      if (valid && cp != 0x2028 && cp != 0x2029) continue;
      if (!valid) cp = kReplacementChar;
    } else {
      ++i;
    }
    out.append(s.substr(run, start - run));
    run = i;
    // The controls and quotes that have a short form; everything else gets \uXXXX.
    constexpr std::string_view kShort = "\"\\\n\r\t";
    constexpr std::string_view kLetter = "\"\\nrt";
    if (const std::size_t k = kShort.find(static_cast<char>(cp)); cp < 0x80 && k != kShort.npos) {
      out += '\\';
      out += kLetter[k];
    } else {
      appendHex4(out, static_cast<unsigned>(cp));
    }
  }
  out.append(s.substr(run));
  out += '"';
}

std::string WriteCompact(const Value& value, const CompactForm& form) {
  // An explicit stack: a message may nest as deep as the reader allows.
  struct Frame {
    const Value* value;
    std::size_t next;                    // the index of the next item or member to write
    std::vector<const Member*> members;  // in the order to write; empty but when sorted
  };
  std::string out;
  std::vector<Frame> stack;
  const auto open = [&](const Value& v) {
    switch (v.kind) {
      case Value::Kind::Null:
        out += "null";
        return;
      case Value::Kind::Bool:
        out += v.boolean ? "true" : "false";
        return;
      case Value::Kind::Number:
        if (form.number != nullptr) {
          form.number(out, v);
        } else {
          out += v.text;
        }
        return;
      case Value::Kind::String:
        form.string(out, v.text);
        return;
      case Value::Kind::Array:
        out += '[';
        break;
      case Value::Kind::Object:
        out += '{';
        break;
    }
    Frame frame{&v, 0, {}};
    if (v.IsObject() && form.sortedMembers) {
      frame.members.reserve(v.members.size());
      for (const Member& m : v.members) frame.members.push_back(&m);
      std::ranges::sort(frame.members,
                        [](const Member* a, const Member* b) { return a->first < b->first; });
    }
    stack.push_back(std::move(frame));
  };
  open(value);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Value& v = *top.value;
    const bool isArray = v.IsArray();
    const std::size_t size = isArray ? v.items.size() : v.members.size();
    if (top.next == size) {
      out += isArray ? ']' : '}';
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out += ',';
    const std::size_t at = top.next++;
    if (isArray) {
      open(v.items[at]);  // may grow the stack: `top` is not used after this
    } else {
      const Member& m = top.members.empty() ? v.members[at] : *top.members[at];
      form.string(out, m.first);
      out += ':';
      open(m.second);
    }
  }
  return out;
}

}  // namespace tallyvane::json
