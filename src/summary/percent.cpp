// Percentages and percentage points from the summary's fractions. Pure.
#include "summary/percent.h"

#include "summary/decimal.h"

namespace tallyvane::summary {

std::string FormatPercent(double v) {
  const Decimal d = RoundDecimal(v, 2, 2);
  return (d.negative && !d.IsZero() ? "-" : "") + d.magnitude + "%";
}

std::string FormatPointChange(double d) {
  const Decimal r = RoundDecimal(d, 2, 2);
  const char* sign = r.IsZero() ? "" : r.negative ? "-" : "+";
  return sign + r.magnitude + " pp";
}

}  // namespace tallyvane::summary
