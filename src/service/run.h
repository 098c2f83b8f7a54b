// The command-line record and the stages of a run. One CLI lives from start to exit; the
// stages read it and write their defaults back into it. Single-threaded. The stages are
// defined in service/run.cpp (Run), service/command.cpp (runEvaluationCommand,
// setupCommandEnvDefaults) and service/result_file.cpp (saveResults, savePage); the record's
// fields are filled by cli/parse.cpp.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/env.h"
#include "support/error.h"

namespace tallyvane {

namespace config {
struct RunConfig;
}  // namespace config
namespace process {
struct Command;
}  // namespace process
namespace report {
class PageSink;
}  // namespace report

struct CLI {
  std::string BraintrustExperimentName;
  std::string ResultLocation;
  std::string BraintrustAPIKey;
  std::vector<std::string> CMD;

  // Runs the evaluation command, then the result stages, in order; returns the first error
  // unchanged (the command stage prefixes its own). `env` is the tool's environment; its
  // settings are read by config::Read first. The specified entry point.
  Status Run(const Environment& env);

  // Run with the settings already read from `env` (what main does, so it can mask the
  // configuration's secrets in any error). Fails with `config.status` before anything runs.
  Status Run(const config::RunConfig& config, const Environment& env);

  // The command stage: logs "executing...", runs CMD and waits for it. Returns "no command
  // specified" for an empty CMD, "failed running command: CAUSE" when the child cannot be
  // started or does not exit with status 0.
  Status runEvaluationCommand(const Environment& env);

  // Fills the child's environment: a copy of `env` (first entry of each name, empty entries
  // skipped), then BRAINTRUST_EXPERIMENT_NAME and EVALS_RESULT_LOCATION. Stores the defaulted
  // experiment name and result location back into this record first. Cannot fail.
  void setupCommandEnvDefaults(process::Command* command, const Environment& env);

  // Stores `page` as "summary.html" in ResultLocation, creating the directory and its missing
  // parents. ResultLocation is replaced by its EnsureTrailingSlash form first. Returns the
  // failing step's "mkdir ...", "open ...", "write ..." or "rename ..." error unchanged; the
  // previous page then stays as it was.
  Status saveResults(std::string_view page);

  // saveResults for any file of the result directory, made piece by piece: stores it as
  // `name` in ResultLocation, `render` getting the result file as its sink, so the file never
  // has to be held whole. It replaces the old one only once `render` has succeeded and every
  // byte is stored. Returns the same errors as saveResults, or `render`'s own error unchanged.
  Status savePage(std::string_view name, const std::function<Status(report::PageSink&)>& render);
};

// `path` with a "/" appended when it is empty or does not end in one.
std::string EnsureTrailingSlash(std::string_view path);

}  // namespace tallyvane
