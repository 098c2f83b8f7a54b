// The job summary of a GitHub Actions step: the file named by GITHUB_STEP_SUMMARY, to which
// every step appends its Markdown. Internal to the service layer. Single-threaded.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace tallyvane::service {

// Appends `text` as a block of its own, "\n" + text + "\n\n", to the file at `path`, created
// with the bits 0644 when missing; what other steps wrote there stays. Returns
// "open PATH: ..." or "write PATH: ..." on failure, "open PATH: not a regular file" for a
// pipe, a device or a socket.
Status AppendJobSummary(const std::string& path, std::string_view text);

// Appends `text` as it is to the runner's file at `path` (the job summary, the step's outputs),
// by the same rules: created 0644 when missing, a regular file only, written whole.
Status AppendRunnerFile(const std::string& path, std::string_view text);

}  // namespace tallyvane::service
