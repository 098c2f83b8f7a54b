// The scores of an experiment as every reader of them takes them (the quality gate, and any
// output that lists them): read once from the summary tree. Pure functions; no state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "summary/summary_tree.h"

namespace tallyvane::summary {

// One member of the summary's "scores" object.
struct Score {
  std::string name;
  std::optional<double> score;  // a numeric "score", else nullopt
  std::optional<double> diff;   // a numeric "diff", else nullopt
};

// The members of the summary's "scores" object in the order of the summary text, keys matched
// exactly; nullopt when the summary has no "scores" object. The one reader of the scores'
// place and form in the summary.
std::optional<std::vector<Score>> ExtractScores(const SummaryTree& summary);

}  // namespace tallyvane::summary
