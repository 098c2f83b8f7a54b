// The step's outputs: appended, since every step of the job writes its own lines there.
#include "service/step_outputs.h"

#include "service/job_summary.h"
#include "support/workflow_commands.h"

namespace tallyvane::service {

std::string FormatStepOutputs(const StepOutputs& outputs, std::string_view token) {
  std::string out;
  for (const auto& [name, value] : outputs) {
    if (value.find_first_of("\r\n") == std::string::npos) {
      out += name + "=" + value + "\n";
      continue;
    }
    // The runner ends the value at the first line that is the delimiter alone; a fresh token
    // is in no value, and a value that holds it anyway gets it doubled until it does not.
    std::string delimiter = "ghadelimiter_" + std::string(token);
    while (value.find(delimiter) != std::string::npos) delimiter += token.empty() ? "_" : token;
    out += name + "<<" + delimiter + "\n" + value + "\n" + delimiter + "\n";
  }
  return out;
}

Status AppendStepOutputs(const std::string& path, const StepOutputs& outputs) {
  return AppendRunnerFile(path, FormatStepOutputs(outputs, workflow::FreshToken()));
}

}  // namespace tallyvane::service
