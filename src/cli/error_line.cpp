// The fatal error line on standard error.
#include <string>

#include "cli/cli.h"
#include "support/text.h"

namespace tallyvane::cli {

std::string ErrorLine(std::string_view message) {
  const std::string prefix = std::string(kAppName) + ": error: ";
  const std::string indent(prefix.size(), ' ');
  // Controls a server put in its answer are shown, not obeyed; a line feed stays a new line.
  const std::string text = EscapeControls(message);
  const std::string_view rest = text;
  std::string out;
  std::size_t start = 0;
  // Every piece between line feeds is a line; none ends in a blank, so a trailing line feed
  // gives an empty last line.
  while (true) {
    const std::size_t end = rest.find('\n', start);
    std::string line = (start == 0 ? prefix : indent);
    line += rest.substr(start, end == std::string_view::npos ? end : end - start);
    const std::size_t last = line.find_last_not_of(" \t");
    line.resize(last == std::string::npos ? 0 : last + 1);
    out += line;
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace tallyvane::cli
