// libFuzzer harness: a page of experiment events read into cases, as the case comparison does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets/check.h"
#include "targets/events_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tallyvane::fuzz::AbortOnProblem(
      tallyvane::fuzz::CheckEvents(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
