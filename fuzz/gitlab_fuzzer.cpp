// libFuzzer harness: the reading of one GitLab response and the pure pieces around it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets/check.h"
#include "targets/gitlab_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tallyvane::fuzz::AbortOnProblem(tallyvane::fuzz::CheckGitLabResponse(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
