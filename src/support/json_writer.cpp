// The JSON writer's one operation: a text as a JSON string literal, safe to embed in any
// JSON body. Pure; no shared state.
#include "support/json.h"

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

}  // namespace tallyvane::json
