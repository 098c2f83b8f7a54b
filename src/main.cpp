// tallyvane: runs an evaluation command in CI and publishes its score summary.
// Entry point: installs the logger, parses the command line, runs once, sets the exit status.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "service/cli.h"
#include "support/env.h"
#include "support/io.h"
#include "support/log.h"
#include "support/text.h"

int main(int argc, char** argv) {
  using namespace tallyvane;
  log::Logger logger(STDOUT_FILENO);
  log::SetDefault(&logger);

  const Environment env = Environment::FromProcess();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CLI record;
  const Result<cli::Parsed> parsed = cli::Parse(args, env, &record);
  if (!parsed) {
    WriteAll(STDERR_FILENO, cli::ErrorLine(parsed.error().Message()));
    return 1;
  }
  if (*parsed == cli::Parsed::Help) {
    WriteAll(STDOUT_FILENO, cli::HelpPage(cli::HelpWidth(env, STDOUT_FILENO)));
    return 0;
  }
  if (const Status ran = record.Run(env); !ran) {
    // Each service masks its own credential; this keeps either out of any stage's text.
    WriteAll(STDERR_FILENO,
             cli::ErrorLine(RedactSecrets(ran.error().Message(),
                                          {record.BraintrustAPIKey, env.Get("GITHUB_TOKEN")})));
    return 1;
  }
  return 0;
}
