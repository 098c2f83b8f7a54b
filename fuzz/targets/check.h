// The one way a harness reports a broken invariant: print it and abort, so libFuzzer keeps
// the input as a crash.
#pragma once

#include <string>

namespace tallyvane::fuzz {

// Does nothing when `problem` is empty; otherwise prints it and aborts.
void AbortOnProblem(const std::string& problem);

}  // namespace tallyvane::fuzz
