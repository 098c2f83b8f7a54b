// libFuzzer harness: argument scanning, help page layout and error line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets/check.h"
#include "targets/cli_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tallyvane::fuzz::AbortOnProblem(tallyvane::fuzz::CheckCommandLine(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
