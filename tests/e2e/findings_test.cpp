// Findings of the hostile campaign that need more than one server: a write that a 307 sends to
// another host is reported with the URL of the host that answered.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "e2e/loopback_run.h"
#include "standins/standin.h"

namespace tallyvane::testing {
namespace {

class Findings : public LoopbackRun {
 protected:
  void SetUp() override {
    ServeExperiment(R"({"scores":{"acc":{"score":0.5}}})");
    other_.server().Post("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(R"({"message":"Not Found"})", "application/json");
    });
    other_.Start();
    github_.server().Post(R"(/repos/acme/bot/issues/7/comments)",
                          [this](const httplib::Request&, httplib::Response& res) {
                            res.status = 307;
                            res.set_header("Location", other_.url() + "/moved");
                          });
    StartStandIns();
  }

  StandIn other_;
};

TEST_F(Findings, ARedirectedWriteNamesTheHostThatAnswered) {
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",           "BRAINTRUST_API_KEY=bt-secret-key",
      "GITHUB_TOKEN=gh-secret-token", "TORVEL_PROJECT_USERNAME=acme",
      "TORVEL_PROJECT_REPONAME=bot",  "TORVEL_PULL_REQUEST=https://github.com/acme/bot/pull/7"};
  const ProcessResult r = RunProcess({TALLYVANE_BIN, "--braintrust-experiment-name=e1", script_},
                                     WithStandIns(env), dir_.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "tallyvane: error: POST " + other_.url() + "/moved: 404 Not Found []\n");
  ASSERT_EQ(other_.requests().size(), 1u);
  EXPECT_FALSE(other_.requests()[0].HasHeader("Authorization")) << "the token stays with GitHub";
}

// Update mode and a server that took a post though it answered 503 with Retry-After (it said
// it did not act): the list asked again before the repeat finds the comment, which is edited,
// so the pull request still holds one comment of the run.
class UpdateRetry : public LoopbackRun {
 protected:
  void SetUp() override {
    ServeExperiment(R"({"scores":{"acc":{"score":0.5}}})");
    // Registered before the comment routes, so it answers every post.
    github_.server().Post(R"(/repos/acme/bot/issues/7/comments)",
                          [this](const httplib::Request&, httplib::Response& res) {
                            ++posts_;
                            comments_.Seed(7, "taken\n<!-- tallyvane -->");
                            res.status = 503;
                            res.set_header("Retry-After", "0");
                          });
    StartStandIns();
  }
  std::atomic<int> posts_{0};
};

TEST_F(UpdateRetry, ARepeatedPostInUpdateModeListsFirstAndEdits) {
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",           "BRAINTRUST_API_KEY=bt-secret-key",
      "GITHUB_TOKEN=gh-secret-token", "TORVEL_PROJECT_USERNAME=acme",
      "TORVEL_PROJECT_REPONAME=bot",  "TORVEL_PULL_REQUEST=https://github.com/acme/bot/pull/7",
      "TALLYVANE_COMMENT_MODE=update"};
  const ProcessResult r = RunProcess({TALLYVANE_BIN, "--braintrust-experiment-name=e1", script_},
                                     WithStandIns(env), dir_.path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(posts_, 1) << "the post is never repeated once the comment shows in the list";
  const auto on = comments_.On(7);
  ASSERT_EQ(on.size(), 1u);
  EXPECT_NE(on[0].body.find("acc"), std::string::npos) << "edited with the run's summary";
  int patches = 0;
  for (const auto& req : github_.requests()) patches += req.method == "PATCH" ? 1 : 0;
  EXPECT_EQ(patches, 1);
}

}  // namespace
}  // namespace tallyvane::testing
