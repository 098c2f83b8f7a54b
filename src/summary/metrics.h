// The rest of what the table view shows of a summary: the members of "metrics", the counts
// beside each score, and how a metric's value reads with its unit. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "summary/summary_tree.h"

namespace tallyvane::summary {

// One member of the summary's "metrics" object.
struct Metric {
  std::string name;
  std::optional<double> value;  // a numeric "metric", else nullopt
  std::string unit;             // a text "unit", else empty
  std::optional<double> diff;   // a numeric "diff", else nullopt
};

// The members of "metrics" in summary order; nullopt when the summary has no such object.
std::optional<std::vector<Metric>> ExtractMetrics(const SummaryTree& summary);

// The "improvements" and "regressions" of one score, when they are numbers.
struct Counts {
  std::optional<double> improvements;
  std::optional<double> regressions;
};

// The counts of every member of "scores", in the order ExtractScores gives the scores.
std::vector<Counts> ExtractScoreCounts(const SummaryTree& summary);

// A metric's value (or, with `change`, its change, signed unless it rounds to zero) with its
// unit, for reading at a glance: seconds with two decimals ("1.93s"), under a second as
// milliseconds ("-213.40ms"); dollars with two decimals, under a dollar with two significant
// digits ("$0.00041"); any other unit after the number with two decimals ("1843.25tok").
// Rounded half away from zero from the number's shortest decimal form.
std::string FormatMetric(double value, std::string_view unit, bool change);

}  // namespace tallyvane::summary
