// libFuzzer harness: GitHub Actions detection and the reading of an event payload.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets/actions_target.h"
#include "targets/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tallyvane::fuzz::AbortOnProblem(
      tallyvane::fuzz::CheckActions(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
