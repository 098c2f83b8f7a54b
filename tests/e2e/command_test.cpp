// The evaluation command through the real binary: the "executing..." record, the child's
// streams and environment, and the error line of a failed command. Every child here fails
// on purpose, so no run goes on to contact Braintrust.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "standins/standin.h"
#include "support/json.h"

namespace tallyvane::testing {
namespace {

ProcessResult runTool(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), TALLYVANE_BIN);
  env.insert(env.begin(), "PATH=/usr/bin:/bin");
  return RunProcess(args, env);
}

// The first line of `out`, which must be there.
std::string firstLine(const std::string& out) {
  const std::size_t end = out.find('\n');
  EXPECT_NE(end, std::string::npos) << out;
  return out.substr(0, end);
}

TEST(Command, FailingCommandIsLoggedThenReported) {
  const struct {
    std::vector<std::string> words;
    const char* command;  // as the record shows it
    const char* cause;
  } cases[] = {
      {{"sh", "-c", "exit 3"}, "sh -c exit 3", "exit status 3"},
      {{"sh", "-c", "kill -TERM $$"}, "sh -c kill -TERM $$", "signal: terminated"},
  };
  // The record's time: RFC 3339 with at most nine fraction digits, no trailing zero.
  static const std::regex kTime(
      R"re(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d))re");
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const ProcessResult r = runTool(args);
    EXPECT_EQ(r.exitStatus, 1) << c.command;
    EXPECT_EQ(r.err, std::string("tallyvane: error: failed running command: ") + c.cause + "\n");

    // Exactly one record: one compact JSON object on one line, keys in their fixed order.
    ASSERT_FALSE(r.out.empty()) << c.command;
    const std::string line = firstLine(r.out);
    EXPECT_EQ(r.out, line + "\n");
    const Result<json::Value> record = json::Parse(line);
    ASSERT_TRUE(record && record->IsObject() && record->Find("time") != nullptr) << line;
    const std::string time = record->Find("time")->text;
    EXPECT_TRUE(std::regex_match(time, kTime)) << line;
    EXPECT_EQ(line, R"({"time":")" + time + R"(","level":"INFO","msg":"executing...","command":")" +
                        c.command + R"("})");
  }
}

TEST(Command, ChildWritesStraightToTheToolsStreams) {
  const ProcessResult r =
      runTool({"--", "sh", "-c", "echo to-out; echo to-err >&2; exit 4", "ignored zero"});
  EXPECT_EQ(r.exitStatus, 1);
  // The record comes first: the tool writes nothing while the child runs.
  const std::string line = firstLine(r.out);
  EXPECT_NE(
      line.find(
          R"("msg":"executing...","command":"sh -c echo to-out; echo to-err >&2; exit 4 ignored zero"})"),
      std::string::npos)
      << line;
  EXPECT_EQ(r.out, line + "\nto-out\n");
  EXPECT_EQ(r.err, "to-err\ntallyvane: error: failed running command: exit status 4\n");
}

TEST(Command, ChildSeesTheCommandLinesExperimentNameOnce) {
  const ProcessResult r =
      runTool({"--braintrust-experiment-name", "from-flag", "--result-location", "out", "--", "sh",
               "-c", "tr '\\0' '\\n' < /proc/$$/environ; exit 5"},
              {"BRAINTRUST_EXPERIMENT_NAME=from-env", "KEEP=1"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "tallyvane: error: failed running command: exit status 5\n");
  const std::string line = firstLine(r.out);
  EXPECT_EQ(r.out.substr(line.size() + 1),
            "PATH=/usr/bin:/bin\nKEEP=1\nBRAINTRUST_EXPERIMENT_NAME=from-flag\n"
            "EVALS_RESULT_LOCATION=out\n");
}

TEST(Command, CommandNotOnPathIsRefusedAfterTheRecord) {
  const ProcessResult r = runTool({"tallyvane-no-such-command", "eval", "suite.py"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "tallyvane: error: failed running command: exec: \"tallyvane-no-such-command\": "
            "executable file not found in $PATH\n");
  EXPECT_NE(firstLine(r.out).find(
                R"("msg":"executing...","command":"tallyvane-no-such-command eval suite.py"})"),
            std::string::npos)
      << r.out;
}

TEST(Command, DefaultNameSurvivesAFipsOnlyCryptoDefault) {
  // A system whose OpenSSL defaults to FIPS-approved algorithms refuses plain MD5 lookups;
  // the experiment name is an identifier, not a safeguard, and must still be derived.
  TempDir dir;
  WriteFile(dir / "openssl.cnf",
            "openssl_conf = init\n[init]\nalg_section = evp\n[evp]\ndefault_properties = "
            "fips=yes\n");
  const ProcessResult r =
      runTool({"--", "sh", "-c", "echo \"$BRAINTRUST_EXPERIMENT_NAME\"; exit 9"},
              {"OPENSSL_CONF=" + (dir / "openssl.cnf")});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.out.find("\nb14a7b8059d9c055954c92674ce60032\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tallyvane::testing
