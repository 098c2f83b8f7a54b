// Shares and their changes as a reader of a table takes them: a score of 0.8125 as "81.25%",
// a diff of 0.0625 as "+6.25 pp". Worked on the number's shortest decimal text, so what reads
// as 0.12345 rounds as 0.12345 does on paper, not as its binary neighbour. Pure functions.
#pragma once

#include <optional>
#include <string>

namespace tallyvane::summary {

// `share` times 100 with two decimals and "%", rounded half away from zero ("81.25%",
// "-3.00%"); a value rounding to zero has no sign ("0.00%"). Empty for nullopt, NaN and the
// infinities.
std::string FormatPercent(std::optional<double> share);

// `change` times 100 as percentage points with two decimals, "+" or "-" before it ("+6.25 pp",
// "-1.88 pp"); a change rounding to zero is "0.00 pp". Empty for nullopt, NaN and the
// infinities.
std::string FormatPointChange(std::optional<double> change);

}  // namespace tallyvane::summary
