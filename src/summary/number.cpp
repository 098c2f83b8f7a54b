// Number text of the summary: shortest round-trip digits laid out positionally. Pure.
#include "summary/number.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

namespace tallyvane::summary {

// std::to_chars in scientific form gives the shortest digits that read back exactly (the
// nearest such when several do); we place the decimal point ourselves because the fixed form
// writes the exact binary expansion instead of the shortest digits (1e100 would come out as
// 10000000000000000159...).
void AppendNumber(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Inf" : "+Inf";
    return;
  }
  char buf[40];  // the longest shortest form, "-2.2250738585072014e-308", needs 24
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return;  // cannot happen with this buffer
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));

  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  char digitBuf[24];  // at most 17 significant digits
  std::size_t digitCount = 0;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digitBuf[digitCount++] = c;
  }
  const std::string_view digits(digitBuf, digitCount);
  std::string_view exp = sci.substr(e + 1);
  const bool negativeExp = exp.front() == '-';
  if (exp.front() == '-' || exp.front() == '+') exp.remove_prefix(1);
  int exponent = 0;
  for (char c : exp) exponent = exponent * 10 + (c - '0');
  if (negativeExp) exponent = -exponent;

  // The value is 0.DIGITS times 10^(exponent + 1): `point` digits stand before the point.
  const int point = exponent + 1;
  const int count = static_cast<int>(digitCount);
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
}

std::string FormatNumber(double value) {
  std::string out;
  AppendNumber(out, value);
  return out;
}

}  // namespace tallyvane::summary
