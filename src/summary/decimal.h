// Decimal rounding of the summary's numbers for the tables that show them with fixed digits:
// from the number's shortest decimal form, never from a binary product. Pure functions.
#pragma once

#include <string>

namespace tallyvane::summary {

// A rounded number: its sign and its digits with the decimal point ("81.25").
struct Decimal {
  bool negative = false;
  std::string magnitude;  // "NaN" or "Inf" for those values

  // Whether every digit is zero (so no sign should be shown).
  bool IsZero() const;
};

// `value` times 10^shift, rounded half away from zero to `decimals` places. The digits are
// those of FormatNumber's text, so 0.12345 shifted by 2 is 12.345 and rounds to 12.35, and
// 0.07 shifted by 2 is exactly 7.
Decimal RoundDecimal(double value, int shift, int decimals);

// The power of ten of the first significant digit of `value` in its shortest form (0.00041:
// -4, 1843.25: 3); 0 for zero and for NaN and the infinities.
int LeadingExponent(double value);

}  // namespace tallyvane::summary
