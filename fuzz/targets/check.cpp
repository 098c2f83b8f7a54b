/*
 * Turns a non-empty problem text into a stderr line and a process abort.
 */
#include "targets/check.h"

#include <cstdio>
#include <cstdlib>

namespace tallyvane::fuzz {

void AbortOnProblem(const std::string& problem) {
  if (problem.empty()) return;
  std::fprintf(stderr, "invariant broken: %s\n", problem.c_str());
  std::abort();
}

}  // namespace tallyvane::fuzz
