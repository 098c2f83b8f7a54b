// The command-line record and the stages of a run. One CLI lives from start to exit; the
// stages read it and write their defaults back into it. Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "support/env.h"
#include "support/error.h"

namespace tallyvane {

struct CLI {
  std::string BraintrustExperimentName;
  std::string ResultLocation;
  std::string BraintrustAPIKey;
  std::vector<std::string> CMD;

  // Runs the evaluation command, then the result stages, in order; returns the first error
  // unchanged (the command stage prefixes its own). `env` is the tool's environment.
  Status Run(const Environment& env);
};

}  // namespace tallyvane
