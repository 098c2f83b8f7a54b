// What the whole-run tests share: stand-ins for Braintrust and GitHub on the ports compiled
// into tallyvane-loopback, GitHub's issue comments kept and refused as GitHub does, and a
// temporary directory holding the evaluation command's script. Every comment body a test's
// runs store is read through GitHub's Markdown renderer at its end.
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
    comments_.Configure([] { return std::string(TALLYVANE_TEST_GITHUB_API_URL); },
                        [this](const GitHubComments::Comment& c) {
                          std::lock_guard lock(storedMu_);
                          stored_.push_back({c.body, ""});
                        });
    comments_.Install(github_.server(), "");
    braintrust_.Start();
    github_.Start();
  }

  // Each stored body shows, rendered, the elements and texts of its HTML.
  void TearDown() override {
    std::lock_guard lock(storedMu_);  // every run has ended: nothing more is stored
    const std::vector<std::string> verdicts = MarkdownVerdicts(stored_);
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
      EXPECT_EQ(verdicts[i], "same") << "stored comment " << i << ":\n" << stored_[i].markdown;
    }
  }

  StandIn braintrust_{TALLYVANE_TEST_BRAINTRUST_PORT};
  StandIn github_{TALLYVANE_TEST_GITHUB_PORT};
  GitHubComments comments_;
  std::mutex storedMu_;
  std::vector<MarkdownCase> stored_;  // every comment body stored, in order
  TempDir dir_;
  std::string script_ = dir_ / "eval.sh";
};

}  // namespace tallyvane::testing
