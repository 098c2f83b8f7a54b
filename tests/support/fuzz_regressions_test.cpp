/*
 * Runs the kept-input replay for json, with CheckJSON as its check.
 */
#include <gtest/gtest.h>

#include "replay.h"
#include "targets/json_target.h"

namespace tallyvane::fuzz {
namespace {

TEST(FuzzInputs, JSON) {
  ReplayKeptInputs("json", CheckJSON);
}

}  // namespace
}  // namespace tallyvane::fuzz
