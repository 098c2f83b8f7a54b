// The experiment name a run records under when none is given: a digest of what identifies
// the CI run, so the command and the lookup after it agree without being told. Pure.
#pragma once

#include <string>
#include <string_view>

#include "support/env.h"

namespace tallyvane::service {

// The default name for a run in `env`: the MD5 digest of TORVEL_PIPELINE_ID + "_" +
// TORVEL_WORKFLOW_ID, or on GitHub Actions without those of GITHUB_RUN_ID + "_" +
// GITHUB_RUN_ATTEMPT (the seed ci::Detect finds). Cannot fail.
std::string DefaultExperimentName(const Environment& env);

// The default name for the CI seed `seed` (ci::Facts::experimentSeed): its MD5 digest.
std::string DefaultExperimentName(std::string_view seed);

// The MD5 digest of `text` as 32 lower-case hexadecimal digits.
std::string hashExperimentName(std::string_view text);

}  // namespace tallyvane::service
