// The command-line surface of the real binary: exit statuses, the error line on standard
// error and the help page on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standins/golden.h"
#include "standins/standin.h"

namespace tallyvane::testing {
namespace {

// The tests start the real binary as a child process and compare its exit status and both streams
// with expected texts. The helper puts the binary's path in front of the arguments and adds a
// fixed PATH; COLUMNS comes from the test where the page's width matters.
ProcessResult runTool(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), TALLYVANE_BIN);
  env.push_back("PATH=/usr/bin:/bin");
  return RunProcess(args, env);
}

TEST(CommandLine, NoArgumentsIsAnErrorWithNothingOnStdout) {
  const ProcessResult r = runTool({});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "tallyvane: error: missing positional arguments <cmd>\n");
  EXPECT_EQ(r.out, "");
}

TEST(CommandLine, HelpPrintsThePageAndRunsNothing) {
  // The flag counts even behind a command's own words. Running false would end in status 1, so the
  // 0 expected below shows that the command was not started.
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"-h"},
      {"braintrust", "eval", "suite.py", "--help"},
      {"false", "-h"},
  };
  for (const auto& args : cases) {
    const ProcessResult r = runTool(args, {"COLUMNS=80"});
    EXPECT_EQ(r.exitStatus, 0) << args.front();
    EXPECT_EQ(r.out, kHelpPage80) << args.front();
    EXPECT_EQ(r.err, "") << args.front();
  }
}

TEST(CommandLine, HelpFollowsColumns) {
  const ProcessResult r = runTool({"-h"}, {"COLUMNS=120"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_NE(
      r.out.find("\n      --braintrust-experiment-name=STRING    ($BRAINTRUST_EXPERIMENT_NAME)\n"),
      std::string::npos)
      << r.out;
}

TEST(CommandLine, ErrorWinsOverHelp) {
  // The unknown flag stands behind --help, so help must not be printed before the rest of the line
  // is parsed.
  const ProcessResult r = runTool({"--help", "--foo"}, {"COLUMNS=80"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "tallyvane: error: unknown flag --foo\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace tallyvane::testing
