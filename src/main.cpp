// tallyvane: runs an evaluation command in CI and publishes its score summary.
// Entry point: installs the logger, parses the command line, runs once, sets the exit status.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "service/cli.h"
#include "support/env.h"
#include "support/log.h"

namespace {

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tallyvane;
  log::Logger logger(STDOUT_FILENO);
  log::SetDefault(&logger);

  const Environment env = Environment::FromProcess();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CLI record;
  const Result<cli::Parsed> parsed = cli::Parse(args, env, &record);
  if (!parsed) {
    writeAll(STDERR_FILENO, cli::ErrorLine(parsed.error().Message()));
    return 1;
  }
  if (*parsed == cli::Parsed::Help) {
    writeAll(STDOUT_FILENO, cli::HelpPage(cli::HelpWidth(env, STDOUT_FILENO)));
    return 0;
  }
  if (const Status ran = record.Run(env); !ran) {
    writeAll(STDERR_FILENO, cli::ErrorLine(ran.error().Message()));
    return 1;
  }
  return 0;
}
