// Decimal rounding on the digits of a number's shortest form: the point moved and the digits
// rounded as text, so no binary product adds or loses a unit in the last place. Pure.
#include "summary/decimal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "summary/number.h"

namespace tallyvane::summary {
namespace {

// FormatNumber's text of a finite value, split into its digits and the number of digits that
// stand before the point.
struct Digits {
  bool negative = false;
  std::string digits;
  long point = 0;
};

Digits digitsOf(double value) {
  std::string text = FormatNumber(value);
  Digits d;
  if (text.starts_with('-')) {
    d.negative = true;
    text.erase(0, 1);
  }
  const std::size_t dot = text.find('.');
  d.point = static_cast<long>(dot == std::string::npos ? text.size() : dot);
  if (dot != std::string::npos) text.erase(dot, 1);
  d.digits = std::move(text);
  return d;
}

// Adds one unit in the last place of a string of decimal digits.
void increment(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

}  // namespace

bool Decimal::IsZero() const {
  return std::ranges::all_of(magnitude, [](char c) { return c == '0' || c == '.'; });
}

Decimal RoundDecimal(double value, int shift, int decimals) {
  if (std::isnan(value)) return {false, "NaN"};
  if (std::isinf(value)) return {value < 0, "Inf"};
  Digits d = digitsOf(value);
  d.point += shift;
  // Pad so that at least one digit stands before the point and decimals + 1 after it.
  if (d.point < 1) {
    d.digits.insert(0, static_cast<std::size_t>(1 - d.point), '0');
    d.point = 1;
  }
  const std::size_t keep = static_cast<std::size_t>(d.point) + static_cast<std::size_t>(decimals);
  if (d.digits.size() < keep + 1) d.digits.resize(keep + 1, '0');
  const bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (up) increment(d.digits);
  std::size_t whole = d.digits.size() - static_cast<std::size_t>(decimals);
  // Leading zeros go, down to the one before the point.
  const std::size_t zeros = std::min(d.digits.find_first_not_of('0'), whole - 1);
  d.digits.erase(0, zeros);
  whole -= zeros;
  std::string magnitude = d.digits.substr(0, whole);
  if (decimals > 0) magnitude += "." + d.digits.substr(whole);
  return {d.negative, std::move(magnitude)};
}

int LeadingExponent(double value) {
  if (!std::isfinite(value) || value == 0) return 0;
  const Digits d = digitsOf(value);
  const std::size_t first = d.digits.find_first_not_of('0');
  return static_cast<int>(d.point - 1 - static_cast<long>(first));
}

}  // namespace tallyvane::summary
