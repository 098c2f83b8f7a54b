// The fatal error line on standard error.
#include <string>

#include "cli/cli.h"

namespace tallyvane::cli {

std::string ErrorLine(std::string_view message) {
  const std::string prefix = std::string(kAppName) + ": error: ";
  const std::string indent(prefix.size(), ' ');
  std::string out;
  std::size_t start = 0;
  // Every piece between line feeds is a line, so a trailing line feed gives a last line of
  // blanks only.
  while (true) {
    const std::size_t end = message.find('\n', start);
    out += start == 0 ? prefix : indent;
    out += message.substr(start, end == std::string_view::npos ? end : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace tallyvane::cli
