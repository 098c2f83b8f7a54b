// The one way a harness reports a broken invariant: print it and abort, so libFuzzer keeps
// the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tallyvane::fuzz {

inline void AbortOnProblem(const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "invariant broken: %s\n", problem.c_str());
  std::abort();
}

}  // namespace tallyvane::fuzz
