// Run: the one place that knows the order of a run's stages.
#include "service/cli.h"

namespace tallyvane {

Status CLI::Run(const Environment& env) {
  if (Status ran = runEvaluationCommand(env); !ran) return ran;

  // RESULT STAGES: once the Braintrust client, the report rendering and the pull-request
  // comment are in, they are called here, in this order, each returning its error unchanged:
  // experiment lookup, summary fetch, page rendering, saveResults(page), fragment rendering,
  // pull-request comment. Until then a successful command ends the run.
  return {};
}

}  // namespace tallyvane
