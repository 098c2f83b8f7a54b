// XML escaping for the JUnit report: what any XML 1.0 reader accepts, whatever the summary's
// names and texts hold.
#include <string>
#include <string_view>

#include "junit/junit.h"
#include "support/text.h"

namespace tallyvane::junit {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// XML 1.0's Char production.
bool allowed(char32_t cp) {
  if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp != 0xFFFE && cp != 0xFFFF && cp <= 0x10FFFF;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    char32_t cp = 0;
    // DecodeUTF8 refuses overlong forms, surrogates and truncated sequences, one byte at a time.
    if (!DecodeUTF8(text, &pos, &cp) || !allowed(cp)) {
      out += kReplacement;
      continue;
    }
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;  // so no "]]>" can stand in content
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // A reader normalizes a literal CR away everywhere, line breaks and tabs in attributes.
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      default:
        out.append(text.substr(start, pos - start));
    }
  }
}

}  // namespace tallyvane::junit
