// Transient failures through the real binary: a Braintrust summary answered 503 once is asked
// again and the run goes on, with the retry in the job log; a comment POST answered 502 after
// the server took it is never sent twice, and the run fails with the usual line.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "e2e/loopback_run.h"
#include "standins/standin.h"

namespace tallyvane::testing {
namespace {

class Retrying : public LoopbackRun {
 protected:
  void SetUp() override {
    ServeExperiment();
    braintrust_.server().Get(R"(/v1/experiment/([^/]*)/summarize)", [this](const httplib::Request&,
                                                                           httplib::Response& res) {
      if (summaries_++ == 0) {
        res.status = 503;
        res.set_header("Retry-After", "0");
        return;
      }
      res.set_content(R"({"scores":{"acc":{"score":0.5}}})", "application/json");
    });
    github_.server().Post(R"(/repos/acme/bot/issues/7/comments)",
                          [this](const httplib::Request&, httplib::Response& res) {
                            ++posts_;
                            res.status = 502;  // taken, then the gateway failed
                          });
    StartStandIns();
  }

  std::atomic<int> summaries_{0};
  std::atomic<int> posts_{0};
};

TEST_F(Retrying, AGetIsAskedAgainAPostNever) {
  const std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",           "BRAINTRUST_API_KEY=bt-secret-key",
      "GITHUB_TOKEN=gh-secret-token", "TORVEL_PROJECT_USERNAME=acme",
      "TORVEL_PROJECT_REPONAME=bot",  "TORVEL_PULL_REQUEST=https://github.com/acme/bot/pull/7"};
  const ProcessResult r = RunProcess({TALLYVANE_BIN, "--braintrust-experiment-name=e1", script_},
                                     WithStandIns(env), dir_.path());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(summaries_, 2);
  EXPECT_EQ(posts_, 1) << "a comment is never posted twice";
  EXPECT_NE(
      r.out.find(
          R"("msg":"retrying GET )" + braintrust_.url() +
          "/v1/experiment/exp-1/summarize?summarize_scores=true&comparison_experiment_id=exp-1 "
          "after 503 (attempt "
          "2 of 3)\""),
      std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("retrying POST"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "tallyvane: error: POST " + gitHubAPI() +
                       "repos/acme/bot/issues/7/comments: "
                       "502  []\n");
}

}  // namespace
}  // namespace tallyvane::testing
