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

bool IsNumberText(std::string_view literal) {
  constexpr std::size_t kMaxDigits = 15;  // DBL_DIG: every such decimal survives the round trip
  if (literal.empty() || literal.size() > 255) return false;
  std::size_t i = literal.front() == '-' ? 1 : 0;
  const auto isDigit = [&](std::size_t at) {
    return at < literal.size() && literal[at] >= '0' && literal[at] <= '9';
  };
  if (!isDigit(i)) return false;
  // From the first nonzero digit to the last one: the digits AppendNumber writes.
  std::size_t first = std::string_view::npos, last = 0, digits = 0;
  const auto digit = [&](std::size_t at) {
    if (literal[at] != '0') {
      if (first == std::string_view::npos) first = digits;
      last = digits;
    }
    ++digits;
  };
  if (literal[i] == '0') {
    ++i;  // a lone zero before the point; "01" is no JSON number
    ++digits;
  } else {
    for (; isDigit(i); ++i) digit(i);
  }
  if (i < literal.size() && literal[i] == '.') {
    ++i;
    if (!isDigit(i)) return false;
    for (; isDigit(i); ++i) digit(i);
    if (literal[i - 1] == '0') return false;  // a trailing zero after the point
  }
  if (i != literal.size()) return false;             // an exponent, or anything else
  if (first == std::string_view::npos) return true;  // zero, "-0" included
  // Zeros at the end of the integer part are written out, but are no significant digits.
  return last - first + 1 <= kMaxDigits;
}

std::string FormatNumber(double value) {
  std::string out;
  AppendNumber(out, value);
  return out;
}

}  // namespace tallyvane::summary
