// Decimal and hexadecimal digits: reading a decimal integer and writing and reading hex
// digits, the same way in every subsystem. Pure functions; no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane {

enum class Sign {
  None,     // digits only
  Allowed,  // one optional "+" or "-" before the digits
};

// Whether `c` is an ASCII decimal digit.
constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// `s` as a decimal integer: the sign `sign` permits, then one or more ASCII digits and
// nothing else (no blanks), within the int64 range. nullopt for anything else.
std::optional<std::int64_t> ParseDecimal(std::string_view s, Sign sign = Sign::None);

// The hexadecimal digit for the low four bits of `value`, in lower case unless `upper`.
constexpr char HexDigit(unsigned value, bool upper = false) {
  return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xF];
}

// Appends the low `digits` hex digits of `value`, the most significant first.
void AppendHex(std::string& out, std::uint64_t value, int digits, bool upper = false);

// The value of the hexadecimal digit `c` (either case), or -1 when `c` is none.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace tallyvane
