// The step's outputs on GitHub Actions: name and value pairs appended to the file that
// GITHUB_OUTPUT names, which later steps read as steps.<id>.outputs.<name>. Internal to the
// service layer. Single-threaded.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"

namespace tallyvane::service {

using StepOutputs = std::vector<std::pair<std::string, std::string>>;

// The runner's text for `outputs`: "name=value\n" for a value on one line, and for a value
// with a line feed or carriage return the delimiter form "name<<D\nvalue\nD\n", D being
// "ghadelimiter_" and `token`, a text the value does not hold.
std::string FormatStepOutputs(const StepOutputs& outputs, std::string_view token);

// Appends `outputs` to the file at `path` with a fresh delimiter token, by the job summary's
// rules (AppendRunnerFile): "open PATH: ..." or "write PATH: ..." on failure.
Status AppendStepOutputs(const std::string& path, const StepOutputs& outputs);

}  // namespace tallyvane::service
