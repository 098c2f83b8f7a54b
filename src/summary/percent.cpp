// Percentages and percentage points from the summary's fractions, rounded by the decimal
// rounding every table format shares. Pure.
#include "summary/percent.h"

#include <cmath>

#include "summary/decimal.h"

namespace tallyvane::summary {

std::string FormatPercent(std::optional<double> share) {
  if (!share || !std::isfinite(*share)) return {};
  const Decimal d = RoundDecimal(*share, 2, 2);
  return (d.negative && !d.IsZero() ? "-" : "") + d.magnitude + "%";
}

std::string FormatPointChange(std::optional<double> change) {
  if (!change || !std::isfinite(*change)) return {};
  const Decimal r = RoundDecimal(*change, 2, 2);
  const char* sign = r.IsZero() ? "" : r.negative ? "-" : "+";
  return sign + r.magnitude + " pp";
}

}  // namespace tallyvane::summary
