// libFuzzer harness: the quality gate's threshold syntax and its judgement of a summary.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets/check.h"
#include "targets/gate_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tallyvane::fuzz::AbortOnProblem(
      tallyvane::fuzz::CheckGate(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
