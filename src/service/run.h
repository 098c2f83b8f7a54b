// A run: the plan settled once (service/plan.h), then the stages over it in order. The only
// place that knows that order is Run; each stage is a free function defined in its own file
// (the command in command.cpp, the outputs in outputs.cpp, the job summary in job_summary.cpp,
// the forge's comment behind forges.h). Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "support/env.h"
#include "support/error.h"

namespace tallyvane::config {
struct RunConfig;
}  // namespace tallyvane::config

namespace tallyvane::service {

// Runs the evaluation command, then the result stages, in order, for `options` with the
// settings `config` already read from `env` (so main can mask the configuration's secrets in
// any error). Fails with `config.status` before anything runs; otherwise returns the first
// stage's error unchanged (the command stage prefixes its own). Work already done stays.
// Where the runner takes workflow commands, `annotations` (when given) receives the run's
// annotation lines besides its error's: one per gate failure, one for a skipped comment.
Status Run(const cli::Options& options, const config::RunConfig& config, const Environment& env,
           std::vector<std::string>* annotations = nullptr);

}  // namespace tallyvane::service
