// How a metric's value reads with its unit in the table view. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::summary {

// A metric's value (or, with `change`, its change, signed unless it rounds to zero) with its
// unit, for reading at a glance: seconds with two decimals ("1.93s"), under a second as
// milliseconds ("-213.40ms"); dollars with two decimals, under a dollar with two significant
// digits ("$0.00041"); any other unit after the number with two decimals ("1843.25tok").
// Rounded half away from zero from the number's shortest decimal form.
std::string FormatMetric(double value, std::string_view unit, bool change);

}  // namespace tallyvane::summary
