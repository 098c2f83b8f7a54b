// The command stage: the evaluation command run as the plan describes it. Single-threaded.
#pragma once

#include "service/plan.h"
#include "support/error.h"

namespace tallyvane::service {

// Logs "executing...", then runs the plan's command with the plan's environment and waits for
// it; the program is found on the PATH the child gets (the tool's own). Returns "no command
// specified" for an empty command, "failed running command: CAUSE" when the child cannot be
// started or does not exit with status 0.
Status RunCommand(const RunPlan& plan);

}  // namespace tallyvane::service
