// libFuzzer harness: the summary document, page and fragment, with markup and frame checks
// and, for the fragment that is rendered as Markdown, no blank line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets/check.h"
#include "targets/html_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tallyvane::fuzz::AbortOnProblem(tallyvane::fuzz::CheckDocumentInput(
      std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
