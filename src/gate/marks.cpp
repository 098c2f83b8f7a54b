// Each score's own outcome in the gate, for the table view's Gate column: read from the
// verdict's outcomes, never judged again. Pure.
#include "gate/gate.h"

namespace tallyvane::gate {

std::vector<Mark> MarkEach(const Verdict& verdict, std::size_t count) {
  std::vector<Mark> marks(count, Mark::Unjudged);
  for (const Outcome& o : verdict.outcomes) {
    if (!o.index || *o.index >= count) continue;
    Mark& mark = marks[*o.index];
    if (!o.passed) {
      mark = Mark::Failed;
    } else if (o.rule != nullptr && mark == Mark::Unjudged) {
      mark = Mark::Passed;
    }
  }
  return marks;
}

}  // namespace tallyvane::gate
