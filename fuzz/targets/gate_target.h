// The quality gate's fuzz target, shared by the libFuzzer harness and the replay test of the
// kept inputs. An input is TALLYVANE_MIN_SCORE, a line feed, TALLYVANE_MAX_DROP, a line feed,
// and a summary. Returns the first broken invariant, or the empty text when all hold.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane::fuzz {

std::string CheckGate(std::string_view input);

}  // namespace tallyvane::fuzz
