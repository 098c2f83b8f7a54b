/*
 * Runs CheckGate over the kept gate inputs as an ordinary GoogleTest case.
 */
#include <gtest/gtest.h>

#include "replay.h"
#include "targets/gate_target.h"

namespace tallyvane::fuzz {
namespace {

TEST(FuzzInputs, Gate) {
  ReplayKeptInputs("gate", CheckGate);
}

}  // namespace
}  // namespace tallyvane::fuzz
