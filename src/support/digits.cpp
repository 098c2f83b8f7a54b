// Decimal integers on std::from_chars, hex digits from one table.
#include "support/digits.h"

#include <charconv>

namespace tallyvane {

std::optional<std::int64_t> ParseDecimal(std::string_view s, Sign sign) {
  std::string_view digits = s;
  if (sign == Sign::Allowed && !digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // from_chars reads a "-" itself but never a "+"; both are taken off and put back here.
  std::int64_t value = 0;
  const bool negative = digits.size() < s.size() && s[0] == '-';
  const std::string_view number = negative ? s : digits;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

void AppendHex(std::string& out, std::uint64_t value, int digits, bool upper) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += HexDigit(static_cast<unsigned>(value >> shift), upper);
  }
}

}  // namespace tallyvane
