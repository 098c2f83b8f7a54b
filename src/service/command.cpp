// The command stage: the child's environment defaults, then the evaluation command run.
#include <string>

#include "process/process.h"
#include "service/experiment_name.h"
#include "service/run.h"
#include "support/log.h"
#include "support/text.h"

namespace tallyvane {

void CLI::setupCommandEnvDefaults(process::Command* command, const Environment& env) {
  command->env = process::FirstOfEachName(env);
  if (BraintrustExperimentName.empty()) {
    BraintrustExperimentName = service::DefaultExperimentName(env);
  }
  command->env.push_back("BRAINTRUST_EXPERIMENT_NAME=" + BraintrustExperimentName);
  if (ResultLocation.empty()) ResultLocation = "./results";
  command->env.push_back("EVALS_RESULT_LOCATION=" + ResultLocation);
}

Status CLI::runEvaluationCommand(const Environment& env) {
  if (CMD.empty()) return Fail("no command specified");
  // Logged before resolution, so a command that cannot start still shows what was tried.
  const std::string joined = Join(CMD, " ");
  log::Info("executing...", {{"command", std::string_view(joined)}});
  process::Command command = process::DescribeCommand(CMD, env);
  setupCommandEnvDefaults(&command, env);
  if (Status ran = process::RunChild(command); !ran) {
    return Fail(Error::Wrap("failed running command: ", std::move(ran.error())));
  }
  return {};
}

}  // namespace tallyvane
