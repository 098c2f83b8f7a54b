/*
 * Replays the kept "cli" inputs through CheckCommandLine in one ordinary test.
 */
#include <gtest/gtest.h>

#include "replay.h"
#include "targets/cli_target.h"

namespace tallyvane::fuzz {
namespace {

TEST(FuzzInputs, CommandLine) {
  ReplayKeptInputs("cli", CheckCommandLine);
}

}  // namespace
}  // namespace tallyvane::fuzz
