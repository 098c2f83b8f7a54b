// Each score's own outcome in the gate, for the table view's Gate column: the rules of Judge
// applied one score at a time. Pure.
#include "gate/gate.h"

namespace tallyvane::gate {

std::vector<Mark> MarkEach(const Gate& gate, const std::vector<summary::Score>& scores) {
  std::vector<Mark> marks;
  marks.reserve(scores.size());
  for (const summary::Score& s : scores) {
    bool judged = false, failed = false;
    if (const std::optional<double> min = gate.minScore.For(s.name); min && s.score) {
      judged = true;
      failed = failed || *s.score < *min;
    }
    if (const std::optional<double> max = gate.maxDrop.For(s.name); max && s.score && s.diff) {
      judged = true;
      failed = failed || 0.0 - *s.diff > *max;
    }
    if (!s.score && (gate.minScore.Names(s.name) || gate.maxDrop.Names(s.name))) failed = true;
    marks.push_back(failed ? Mark::Failed : judged ? Mark::Passed : Mark::Unjudged);
  }
  return marks;
}

}  // namespace tallyvane::gate
