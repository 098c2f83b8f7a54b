// tallyvane: runs an evaluation command in CI and publishes its score summary.
// Entry point: makes the process safe to run (standard descriptors, signals), installs the
// logger, parses the command line, runs once, sets the exit status.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "builtin_addresses.h"
#include "cli/cli.h"
#include "config/config.h"
#include "service/run.h"
#include "support/env.h"
#include "support/io.h"
#include "support/log.h"
#include "support/signals.h"
#include "support/text.h"
#include "support/workflow_commands.h"

namespace {

// A closed standard descriptor would be handed to the next file or socket opened (libcurl's
// internal socket pair, say), and log records would go into it. /dev/null takes its place.
void openStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // open returns the lowest free descriptor, which is this one.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

int run(int argc, char** argv) {
  using namespace tallyvane;
  log::Logger logger(STDOUT_FILENO);
  log::SetDefault(&logger);

  const Environment env = Environment::FromProcess();
  // Under a runner that takes commands from the output, what a server wrote is fenced off.
  const bool fence = workflow::TakesCommands(env);
  logger.FenceCommands(fence);
  const auto errorLine = [fence](std::string_view message) {
    std::string line = cli::ErrorLine(message);
    return fence ? workflow::Fence(std::move(line)) : line;
  };
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  cli::Options options;
  const Result<cli::Parsed> parsed = cli::Parse(args, env, &options);
  if (!parsed) {
    WriteAll(STDERR_FILENO, errorLine(parsed.error().Message()));
    return 1;
  }
  if (*parsed == cli::Parsed::Help) {
    WriteAll(STDOUT_FILENO, cli::HelpPage(cli::HelpWidth(env, STDOUT_FILENO)));
    return 0;
  }
  const config::RunConfig config =
      config::Read(env, {builtin::kBraintrustAPIURL, builtin::kGitHubAPIURL});
  std::vector<std::string> annotations;
  Status ran = service::Run(options, config, env, &annotations);
  // A stop signal that no stage noticed still fails the run: whoever sent it cancelled it.
  if (ran && signals::Received() != 0) {
    ran = Fail("stopped by signal: " + signals::Description(signals::Received()));
  }
  if (!ran) {
    // Each service masks its own credential; this keeps any of them out of any stage's text.
    const std::string message =
        RedactEach(ran.error().Message(), config.Secrets(options.BraintrustAPIKey));
    WriteAll(STDERR_FILENO, errorLine(message));
    // After the error line, the same error and the gate's failures as annotations of the step.
    if (fence) WriteAll(STDERR_FILENO, workflow::Annotation("error", "tallyvane", message));
    for (const std::string& line : annotations) WriteAll(STDERR_FILENO, line);
    return 1;
  }
  for (const std::string& line : annotations) WriteAll(STDERR_FILENO, line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  openStandardDescriptors();
  tallyvane::signals::Install();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Nothing more may be allocated here, so the line is a literal.
    constexpr std::string_view kLine = "tallyvane: error: out of memory\n";
    tallyvane::WriteAll(STDERR_FILENO, kLine);
    return 1;
  }
}
