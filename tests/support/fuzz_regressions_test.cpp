#include <gtest/gtest.h>

#include "../../fuzz/json_target.h"
#include "../../fuzz/replay.h"

namespace tallyvane::fuzz {
namespace {

TEST(FuzzInputs, JSON) {
  ReplayKeptInputs("json", CheckJSON);
}

}  // namespace
}  // namespace tallyvane::fuzz
