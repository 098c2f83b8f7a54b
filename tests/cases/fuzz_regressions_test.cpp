/*
 * Replays the kept "events" inputs through CheckEvents in one ordinary test.
 */
#include <gtest/gtest.h>

#include "replay.h"
#include "targets/events_target.h"

namespace tallyvane::fuzz {
namespace {

TEST(FuzzInputs, Events) {
  ReplayKeptInputs("events", CheckEvents);
}

}  // namespace
}  // namespace tallyvane::fuzz
