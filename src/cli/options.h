// The command line as a plain record: what the flags, their variables and the positional words
// gave, nothing defaulted. cli::Parse fills it; service::Run settles the defaults from it.
#pragma once

#include <string>
#include <vector>

namespace tallyvane::cli {

struct Options {
  std::string BraintrustExperimentName;  // empty when not given
  std::string ResultLocation;            // empty when not given
  std::string BraintrustAPIKey;          // empty when not given
  std::vector<std::string> CMD;          // the evaluation command; never empty after Parse
};

}  // namespace tallyvane::cli
