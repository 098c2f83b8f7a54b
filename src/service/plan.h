// The run plan: every default of a run settled once, from the command line, the configuration
// and the tool's environment, before any stage runs. Immutable; the stages only read it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "support/env.h"

namespace tallyvane::config {
struct RunConfig;
}  // namespace tallyvane::config

namespace tallyvane::service {

// The name of the summary page in the result directory.
inline constexpr std::string_view kPageFileName = "summary.html";

struct RunPlan {
  const std::string experimentName;  // as given, or DefaultExperimentName of the CI seed
  // No name given and the CI's ids empty: every build of this CI gets the same name.
  const bool sharedExperimentName;
  const std::string apiKey;                   // the Braintrust API key as given, maybe empty
  const std::string resultLocation;           // as given, or "./results": what the command is told
  const std::string resultDirectory;          // resultLocation ending in "/": where the files go
  const std::vector<std::string> command;     // the evaluation command's words
  const std::vector<std::string> commandEnv;  // the child's whole environment
  // The update marker: "<!-- tallyvane:KEY -->" for a comment key, forge::kDefaultMarker without.
  const std::string commentMarker;
};

// The plan for `options` under `config` (read from `env`). The child's environment is `env`
// with each name once (process::ChildEnvironment), ending in BRAINTRUST_EXPERIMENT_NAME and
// EVALS_RESULT_LOCATION, which replace inherited entries of those names; nothing else of the
// options goes into it (the API key reaches the child only if `env` holds it). Cannot fail.
RunPlan MakePlan(const cli::Options& options, const config::RunConfig& config,
                 const Environment& env);

// The experiment name for the CI seed `seed` (ci::Facts::experimentSeed): its MD5 digest as
// 32 lower-case hexadecimal digits, so the command and the lookup after it agree without
// being told.
std::string DefaultExperimentName(std::string_view seed);

// `path` with a "/" appended when it is empty or does not end in one.
std::string EnsureTrailingSlash(std::string_view path);

}  // namespace tallyvane::service
