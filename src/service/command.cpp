// The command stage: the evaluation command run as the plan describes it.
#include "service/command.h"

#include <string>

#include "process/process.h"
#include "support/log.h"
#include "support/text.h"

namespace tallyvane::service {

Status RunCommand(const RunPlan& plan) {
  if (plan.command.empty()) return Fail("no command specified");
  // Logged before resolution, so a command that cannot start still shows what was tried.
  const std::string joined = Join(plan.command, " ");
  log::Info("executing...", {{"command", std::string_view(joined)}});
  process::Command command = process::DescribeCommand(plan.command, Environment{plan.commandEnv});
  command.env = plan.commandEnv;
  if (Status ran = process::RunChild(command); !ran) {
    return Fail(Error::Wrap("failed running command: ", std::move(ran.error())));
  }
  return {};
}

}  // namespace tallyvane::service
