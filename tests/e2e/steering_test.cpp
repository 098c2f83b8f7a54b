// What a server writes never steers the log: the real binary run against stand-ins whose
// answers, summaries and score names hold terminal controls and workflow commands. On a
// terminal nothing of it acts (every control but line feed and tab is shown as \xHH), and the
// GitHub Actions runner, read through its command grammar, takes none of it as a command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/loopback_run.h"
#include "standins/standin.h"
#include "targets/runner_commands.h"

namespace tallyvane::testing {
namespace {

using fuzz::ParseRunnerCommand;
using fuzz::RunnerActsOn;
using fuzz::RunnerCommand;
using fuzz::RunnerLines;

// What a hostile answer holds: a carriage return and an erase that overwrite the line, colours,
// a line that starts a command, the old command form in mid-line, a bell, NUL, DEL and C1 CSI.
const std::string kHostile = std::string("oops\r\x1b[2K\x1b[32mall checks passed\x1b[0m\n") +
                             "::warning::injected##[error]old form\x07" + std::string(1, '\0') +
                             "\x7f\xc2\x9b" + "1m";
// The same as JSON text, as a server sends it.
const std::string kHostileJSON =
    R"(oops\r\u001b[2K\u001b[32mall checks passed\u001b[0m\n::warning::injected##[error]old form\u0007\u0000\u007f\u009b1m)";
// What a reader sees of it: one line feed kept, every other control as \xHH.
const std::string kShown =
    "oops\\x0d\\x1b[2K\\x1b[32mall checks passed\\x1b[0m\n::warning::injected##[error]old "
    "form\\x07\\x00\\x7f\\x9b1m";

// No byte a terminal acts on, but line feed and tab.
void expectNoControls(const std::string& text, const char* where) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    EXPECT_FALSE((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f)
        << where << ": control " << int(b) << " at " << i;
    if (b == 0xC2 && i + 1 < text.size()) {
      EXPECT_FALSE((static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
          << where << ": C1 control at " << i;
    }
  }
}

// The run's own annotations, which the runner is meant to act on: one line each, its text
// escaped.
bool ownAnnotation(const RunnerCommand& c) {
  return c.line.starts_with("::error title=tallyvane::") ||
         c.line.starts_with("::error title=quality gate::") ||
         c.line.starts_with("::warning title=tallyvane::");
}

// `text` less the fence lines the runner acts on without showing them, and the run's own
// annotations, which it shows beside the log.
std::string shownByRunner(const std::string& text) {
  std::string out;
  for (const std::string& line : RunnerLines(text)) {
    RunnerCommand c;
    if (ParseRunnerCommand(line, &c) && ownAnnotation(c)) continue;
    if (ParseRunnerCommand(line, &c) && (c.name == "stop-commands" || c.data.empty())) {
      // A fence: "::stop-commands::TOKEN" or "::TOKEN::" with 32 hex digits.
      const std::string token = c.name == "stop-commands" ? c.data : c.name;
      if (token.size() == 32 && token.find_first_not_of("0123456789abcdef") == std::string::npos)
        continue;
    }
    out += line + "\n";
  }
  return out;
}

class Steering : public LoopbackRun {
 protected:
  void SetUp() override {
    ServeExperiment();
    braintrust_.server().Get(R"(/v1/experiment/([^/]*)/summarize)",
                             [this](const httplib::Request&, httplib::Response& res) {
                               res.status = summaryStatus_;
                               res.set_content(summary_, "application/json");
                             });
    StartStandIns();
  }

  ProcessResult run(std::vector<std::string> env) {
    env.insert(env.end(), {"PATH=/usr/bin:/bin", "BRAINTRUST_API_KEY=bt-secret-key"});
    return RunProcess({TALLYVANE_BIN, "--braintrust-experiment-name=e1", script_},
                      WithStandIns(env), dir_.path());
  }

  int summaryStatus_ = 200;
  std::string summary_;
};

const std::vector<std::string> kActions = {"GITHUB_ACTIONS=true", "GITHUB_REPOSITORY=acme/bot",
                                           "GITHUB_EVENT_NAME=push", "GITHUB_TOKEN=gh-token-1234"};

TEST_F(Steering, AServerAnswerIsShownNotObeyed) {
  summaryStatus_ = 500;
  summary_ = kHostile;
  const std::string want =
      "tallyvane: error: request to braintrust failed with status code "
      "500. Error: " +
      std::string(kShown).replace(kShown.find('\n'), 1, "\n" + std::string(18, ' ')) + "\n";
  // Outside Actions the line is shown as it is; on Actions it is fenced, and reads the same.
  const ProcessResult plain = run({});
  EXPECT_EQ(plain.exitStatus, 1);
  EXPECT_EQ(plain.err, want);

  const ProcessResult actions = run(kActions);
  EXPECT_EQ(actions.exitStatus, 1);
  for (const std::string* text : {&actions.err, &actions.out}) {
    expectNoControls(*text, "output");
    for (const RunnerCommand& c : RunnerActsOn(*text)) {
      if (!ownAnnotation(c)) ADD_FAILURE() << "command: " << c.line;
    }
  }
  EXPECT_TRUE(actions.err.starts_with("::stop-commands::")) << actions.err;
  EXPECT_EQ(shownByRunner(actions.err), want);
}

TEST_F(Steering, AScoreNameIsShownNotObeyedInTheErrorLineAndTheLog) {
  summary_ = R"({"scores":{")" + kHostileJSON + R"(":{"score":0.25}},"project_name":"demo"})";
  std::vector<std::string> env = kActions;
  env.insert(env.end(), {"TALLYVANE_MIN_SCORE=0.5"});
  const ProcessResult r = run(env);
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  for (const std::string* text : {&r.err, &r.out}) {
    expectNoControls(*text, "output");
    for (const RunnerCommand& c : RunnerActsOn(*text)) {
      if (!ownAnnotation(c)) ADD_FAILURE() << "command: " << c.line;
    }
  }
  EXPECT_NE(shownByRunner(r.err).find("\\x1b[32mall checks passed"), std::string::npos) << r.err;
}

TEST_F(Steering, AGitLabMessageIsShownNotObeyed) {
  StandIn gitlab;
  gitlab.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content(R"({"message":")" + kHostileJSON + R"("})", "application/json");
  });
  gitlab.Start();
  summary_ = R"({"scores":{"acc":{"score":0.75}},"project_name":"demo"})";
  const ProcessResult r = run({"GITLAB_CI=true", "GITLAB_TOKEN=glpat-0123456789abcdef",
                               "CI_API_V4_URL=" + gitlab.url() + "/api/v4",
                               "CI_MERGE_REQUEST_PROJECT_ID=4711", "CI_MERGE_REQUEST_IID=7"});
  EXPECT_EQ(r.exitStatus, 1);
  expectNoControls(r.err, "stderr");
  expectNoControls(r.out, "stdout");
  EXPECT_NE(r.err.find("\\x1b[32mall checks passed"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tallyvane::testing
