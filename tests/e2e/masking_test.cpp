// Secrets never shown, through the real binary: the forge token spelled as a server may echo
// it (percent-encoded, as character references) in a summary's texts and keys, and in the
// experiment name, is masked in the page, the comment, the job summary and the JUnit file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/loopback_run.h"
#include "standins/standin.h"

namespace tallyvane::testing {
namespace {

constexpr char kToken[] = "ghp_to0ken1234";

class Masking : public LoopbackRun {
 protected:
  void SetUp() override {
    auto& bt = braintrust_.server();
    bt.Get("/v1/experiment", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(R"({"objects":[{"id":"exp-1","name":")" +
                          req.get_param_value("experiment_name") + R"("}]})",
                      "application/json");
    });
    bt.Get(R"(/v1/experiment/([^/]*)/summarize)",
           [](const httplib::Request&, httplib::Response& res) {
             res.set_content(
                 R"({"project_name":"t=%67%68%70_%74o0ken1234","scores":{"&#103;hp_to0ken1234":)"
                 R"({"score":0.5}},"note":"%67hp%5Fto0ken1234 &#x67;&#104;p_to0ken1234"})",
                 "application/json");
           });
    github_.server().Get(
        R"(/repos/acme/bot/pulls/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
          res.set_content(R"({"number":)" + std::string(req.matches[1]) + "}", "application/json");
        });
    StartStandIns();
    WriteFile(script_, "#!/bin/sh\nexit 0\n", 0755);
  }
};

TEST_F(Masking, NoFormOfTheTokenInAnyOutput) {
  const std::string jobSummary = dir_ / "step-summary.md";
  const std::string junit = dir_ / "junit.xml";
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "BRAINTRUST_API_KEY=bt-secret-key",
      std::string("GITHUB_TOKEN=") + kToken,
      "GITHUB_ACTIONS=true",
      "GITHUB_REPOSITORY=acme/bot",
      "GITHUB_EVENT_NAME=pull_request",
      "GITHUB_EVENT_PATH=" + std::string(TALLYVANE_SOURCE_DIR) +
          "/tests/github/webhook-examples/pull_request.opened.json",
      "GITHUB_STEP_SUMMARY=" + jobSummary,
      "TALLYVANE_JUNIT_FILE=" + junit,
      "TALLYVANE_VIEW=table"};
  const ProcessResult r = RunProcess(
      {TALLYVANE_BIN, std::string("--braintrust-experiment-name=run-") + kToken, script_},
      WithStandIns(env), dir_.path());
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::vector<std::string> outputs = {ReadFile(dir_ / "results/summary.html"), ReadFile(jobSummary),
                                      ReadFile(junit), r.out, r.err};
  for (const auto& req : github_.requests()) outputs.push_back(req.body);
  ASSERT_GE(outputs.size(), 6u);  // a comment was posted
  for (const std::string& text : outputs) {
    for (const char* form : {"o0ken1234", "%67", "&#103;", "&#x67;"}) {
      EXPECT_EQ(text.find(form), std::string::npos) << form << " in:\n" << text.substr(0, 2000);
    }
  }
  // The page's title and the comment name the run with the token masked.
  EXPECT_NE(outputs[0].find(": run-[redacted]</title>"), std::string::npos)
      << outputs[0].substr(0, 600);
  EXPECT_NE(outputs[1].find("run-[redacted]"), std::string::npos) << outputs[1];
}

}  // namespace
}  // namespace tallyvane::testing
