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

void appendNumberValue(std::string& out, const json::Value& number) {
  appendNumber(out, number.number);
}

}  // namespace

std::string CanonicalJSON(const json::Value& root) {
  return json::WriteCompact(
      root, {.string = appendString, .number = appendNumberValue, .sortedMembers = true});
}

std::string CaseText(const json::Value& value, std::size_t limit,
                     std::span<const std::string> secrets) {
  return CaseText(value, value.IsString() ? std::string_view() : CanonicalJSON(value), limit,
                  secrets);
}

std::string CaseText(const json::Value& value, std::string_view canonical, std::size_t limit,
                     std::span<const std::string> secrets) {
  std::string text =
      EscapeControls(RedactEach(value.IsString() ? value.text : std::string(canonical), secrets));
  if (const std::size_t pos = CodePointPrefix(text, limit); pos < text.size()) {
    text.resize(pos);
    text += "…";
  }
  // Kept for every case of both experiments: no room beyond the cut text.
  text.shrink_to_fit();
  return text;
}

}  // namespace tallyvane::cases
