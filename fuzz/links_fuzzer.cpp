// libFuzzer harness: link wrapping, against an independent reading of the request-URI rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets/check.h"
#include "targets/links_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tallyvane::fuzz::AbortOnProblem(
      tallyvane::fuzz::CheckLinks(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
