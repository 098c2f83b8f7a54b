// Scores as percentages and their changes as percentage points, for the tables that show
// them: two decimals, rounded half away from zero from the number's shortest decimal form.
#pragma once

#include <string>

namespace tallyvane::summary {

// `v` times 100 with two decimals and "%": 0.8125 is "81.25%", 0.12345 "12.35%". A value
// that rounds to zero has no sign ("0.00%").
std::string FormatPercent(double v);

// `d` times 100 with two decimals, its sign and " pp": "+6.25 pp", "-2.50 pp"; a change that
// rounds to zero from either side is "0.00 pp", without a sign.
std::string FormatPointChange(double d);

}  // namespace tallyvane::summary
