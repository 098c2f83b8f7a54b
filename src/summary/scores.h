// The scores of an experiment as every reader of them takes them (the quality gate, and any
// output that lists them): read once from the summary tree. Pure functions; no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "summary/summary_tree.h"

namespace tallyvane::summary {

// A score's paired change over the cases of both experiments: the 95 % interval of its mean
// and the number of pairs, when the cases were compared and enough of them paired.
struct ChangeInterval {
  double low = 0;
  double high = 0;
  std::size_t cases = 0;
};

// One member of the summary's "scores" object.
struct Score {
  std::string name;
  std::optional<double> score;                            // a numeric "score", else nullopt
  std::optional<double> diff;                             // a numeric "diff", else nullopt
  std::optional<double> improvements = std::nullopt;      // a numeric "improvements", else nullopt
  std::optional<double> regressions = std::nullopt;       // a numeric "regressions", else nullopt
  std::optional<ChangeInterval> interval = std::nullopt;  // set by the case comparison
  // "improvements" and "regressions" as the table shows them: a whole-number literal's own
  // digits (a double would round a count past 2^53), any other number as the page writes it.
  std::string improvementsText = {};
  std::string regressionsText = {};
};

// One member of the summary's "metrics" object.
struct Metric {
  std::string name;
  std::optional<std::string> value;  // "metric" as the page writes it: a number or a text
  std::optional<std::string> unit;   // "unit" likewise
  std::optional<double> number = std::nullopt;  // a numeric "metric", else nullopt
  std::optional<double> diff = std::nullopt;    // a numeric "diff", else nullopt
  std::string unitText = {};                    // a text "unit", else empty
};

// The score model of one summary: its scores in summary order, or nullopt when the summary
// has no "scores" object. A run builds it once and hands it to the gate and every output.
using Scores = std::optional<std::vector<Score>>;

// The members of the summary's "scores" object in the order of the summary text, keys matched
// exactly; nullopt when the summary has no "scores" object. The one reader of the scores'
// place and form in the summary.
Scores ExtractScores(const SummaryTree& summary);

// The members of the summary's "metrics" object in summary order; empty without one.
std::vector<Metric> ExtractMetrics(const SummaryTree& summary);

// The top-level member `key` as the page writes it when it is a text or a number ("project_name",
// "experiment_url"); nullopt when it is missing or another kind of value.
std::optional<std::string> TopLevelText(const SummaryTree& summary, std::string_view key);

}  // namespace tallyvane::summary
