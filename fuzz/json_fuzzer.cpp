// libFuzzer harness: the JSON reader, with a write-and-read-back check of every tree it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets/check.h"
#include "targets/json_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tallyvane::fuzz::AbortOnProblem(
      tallyvane::fuzz::CheckJSON(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
