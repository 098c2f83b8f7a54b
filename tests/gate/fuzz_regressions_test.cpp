#include <gtest/gtest.h>

#include "../../fuzz/gate_target.h"
#include "../../fuzz/replay.h"

namespace tallyvane::fuzz {
namespace {

TEST(FuzzInputs, Gate) {
  ReplayKeptInputs("gate", CheckGate);
}

}  // namespace
}  // namespace tallyvane::fuzz
