// What the whole-run tests share: stand-ins for Braintrust and GitHub on the ports compiled
// into tallyvane-loopback, GitHub's issue comments kept and refused as GitHub does, and a
// temporary directory holding the evaluation command's script.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "standins/github_comments.h"
#include "standins/standin.h"

namespace tallyvane::testing {

class LoopbackRun : public ::testing::Test {
 protected:
  // Adds the comment routes to GitHub and starts both stand-ins, once a test's own routes
  // are in place.
  void StartStandIns() {
    comments_.Configure([] { return std::string(TALLYVANE_TEST_GITHUB_API_URL); });
    comments_.Install(github_.server(), "");
    braintrust_.Start();
    github_.Start();
  }

  StandIn braintrust_{TALLYVANE_TEST_BRAINTRUST_PORT};
  StandIn github_{TALLYVANE_TEST_GITHUB_PORT};
  GitHubComments comments_;
  TempDir dir_;
  std::string script_ = dir_ / "eval.sh";
};

}  // namespace tallyvane::testing
