// libFuzzer harness: the judgement of one GitHub response and the pure pieces around it.
#include <stdlib.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets/check.h"
#include "targets/github_target.h"

// Local times are compared against the civil calendar, which is UTC.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tallyvane::fuzz::AbortOnProblem(tallyvane::fuzz::CheckGitHubResponse(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
