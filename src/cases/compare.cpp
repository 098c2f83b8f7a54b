// Two experiments' cases paired by key, each score's change estimated over its pairs, and the
// pairs that got worse in the order a reviewer reads them.
#include <algorithm>
#include <tuple>

#include "cases/cases.h"
#include "support/text.h"

namespace tallyvane::cases {

Result<Mode> ParseMode(std::string_view value) {
  if (value.empty() || value == "off") return Mode::Off;
  if (value == "compare") return Mode::Compare;
  if (value == "show") return Mode::Show;
  return Fail("TALLYVANE_CASES must be \"off\", \"compare\" or \"show\", not " + Quote(value));
}

const ScoreChange* Comparison::Find(std::string_view name) const {
  for (const ScoreChange& change : scores) {
    if (change.name == name) return &change;
  }
  return nullptr;
}

Comparison Compare(const Cases& before, const Cases& after,
                   std::span<const std::string> scoreNames) {
  Comparison comparison;
  for (std::size_t s = 0; s < scoreNames.size(); ++s) {
    const std::string& name = scoreNames[s];
    std::vector<double> differences;
    for (const auto& [key, then] : before) {
      const auto now = after.find(key);
      if (now == after.end()) continue;
      const auto was = then.scores.find(name);
      const auto is = now->second.scores.find(name);
      if (was == then.scores.end() || is == now->second.scores.end()) continue;
      const double d = is->second - was->second;
      differences.push_back(d);
      if (d < 0)
        comparison.worse.push_back({s, &key, &then, &now->second, was->second, is->second});
    }
    comparison.scores.push_back({name, EstimateChange(differences)});
  }
  // The most negative first; ties in score order, then by key.
  std::ranges::stable_sort(comparison.worse, [](const Worse& a, const Worse& b) {
    using Order = std::tuple<double, std::size_t, const std::string&>;
    return Order(a.is - a.was, a.score, *a.key) < Order(b.is - b.was, b.score, *b.key);
  });
  return comparison;
}

}  // namespace tallyvane::cases
