// The metric formats of the table view.
#include "summary/metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "summary/decimal.h"

namespace tallyvane::summary {
namespace {

// The dollar digits: two decimals from a dollar up, two significant digits below it, with
// zeros past the second decimal dropped ("$0.0005", not "$0.00050").
std::string dollars(double value) {
  const int lead = LeadingExponent(value);
  const int decimals = std::max(2, 1 - lead);
  std::string digits = RoundDecimal(value, 0, decimals).magnitude;
  const std::size_t dot = digits.find('.');
  while (dot != std::string::npos && digits.size() > dot + 3 && digits.back() == '0') {
    digits.pop_back();
  }
  return digits;
}

}  // namespace

std::string FormatMetric(double value, std::string_view unit, bool change) {
  std::string digits;
  std::string suffix(unit);
  bool negative = false;
  if (unit == "$") {
    digits = dollars(value);
    negative = value < 0;
    suffix.clear();
  } else {
    const bool millis = unit == "s" && value != 0 && std::fabs(value) < 1;
    const Decimal d = RoundDecimal(value, millis ? 3 : 0, 2);
    digits = d.magnitude;
    negative = d.negative;
    if (millis) suffix = "ms";
  }
  const bool zero = std::ranges::all_of(digits, [](char c) { return c == '0' || c == '.'; });
  std::string out = zero ? "" : negative ? "-" : change ? "+" : "";
  if (unit == "$") out += "$";
  return out + digits + suffix;
}

}  // namespace tallyvane::summary
