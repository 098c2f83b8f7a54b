// What the whole-run tests share: stand-ins for Braintrust and GitHub on free loopback ports,
// which a run reaches through the address variables, GitHub's issue comments kept and refused
// as GitHub does, and a temporary directory holding the evaluation command's script. Every comment
// body a test's runs store is read through GitHub's Markdown renderer at its end.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "standins/github_comments.h"
#include "standins/markdown.h"
#include "standins/standin.h"

namespace tallyvane::testing {

class LoopbackRun : public ::testing::Test {
 protected:
  // Adds the comment routes to GitHub and starts both stand-ins, once a test's own routes
  // are in place.
  void StartStandIns() {
    comments_.Configure([this] { return gitHubAPI(); },
                        [this](const GitHubComments::Comment& c) {
                          std::lock_guard lock(storedMu_);
                          stored_.push_back({c.body, ""});
                        });
    comments_.Install(github_.server(), "");
    braintrust_.Start();
    github_.Start();
  }

  // Routes most runs need, added before StartStandIns: Braintrust's lookup finds experiment
  // "e1" as exp-1, its summary (when given) is `summary`, GitHub's pull request 7 of acme/bot
  // exists, and the evaluation command succeeds.
  void ServeExperiment(std::string summary = "") {
    braintrust_.server().Get("/v1/experiment", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"objects":[{"id":"exp-1","name":"e1"}]})", "application/json");
    });
    if (!summary.empty()) {
      braintrust_.server().Get(R"(/v1/experiment/([^/]*)/summarize)",
                               [summary](const httplib::Request&, httplib::Response& res) {
                                 res.set_content(summary, "application/json");
                               });
    }
    github_.server().Get(R"(/repos/acme/bot/pulls/7)",
                         [](const httplib::Request&, httplib::Response& res) {
                           res.set_content(R"({"number":7})", "application/json");
                         });
    WriteFile(script_, "#!/bin/sh\nexit 0\n", 0755);
  }

  // `env` and then the address variables that send a run to the stand-ins (the first entry of
  // a name wins, so a test's own address comes first).
  std::vector<std::string> WithStandIns(std::vector<std::string> env) const {
    env.push_back("BRAINTRUST_API_URL=" + braintrust_.url());
    env.push_back("GITHUB_API_URL=" + gitHubAPI());
    return env;
  }

  // The GitHub stand-in's API address, as the tool writes it in its error lines.
  std::string gitHubAPI() const { return github_.url() + "/"; }

  // Each stored body shows, rendered, the elements and texts of its HTML.
  void TearDown() override {
    std::lock_guard lock(storedMu_);  // every run has ended: nothing more is stored
    const std::vector<std::string> verdicts = MarkdownVerdicts(stored_);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
      EXPECT_EQ(verdicts[i], "same") << "stored comment " << i << ":\n" << stored_[i].markdown;
    }
  }

  StandIn braintrust_;
  StandIn github_;
  GitHubComments comments_;
  std::mutex storedMu_;
  std::vector<MarkdownCase> stored_;  // every comment body stored, in order
  TempDir dir_;
  std::string script_ = dir_ / "eval.sh";
};

// Standard error of a run that fails with `message` (no "%", CR or LF in it, as in these
// tests): the error line and, on Actions, the same error as an annotation of the step.
inline std::string FailureOutput(const std::string& message, bool actions = true) {
  std::string out = "tallyvane: error: " + message + "\n";
  if (actions) out += "::error title=tallyvane::" + message + "\n";
  return out;
}

}  // namespace tallyvane::testing
