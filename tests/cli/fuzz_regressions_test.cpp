#include <gtest/gtest.h>

#include "../../fuzz/cli_target.h"
#include "../../fuzz/replay.h"

namespace tallyvane::fuzz {
namespace {

TEST(FuzzInputs, CommandLine) {
  ReplayKeptInputs("cli", CheckCommandLine);
}

}  // namespace
}  // namespace tallyvane::fuzz
