// The run plan: the defaults settled once, the child's environment, the experiment name's
// digest and the result directory's slash rule.
#include "service/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"

namespace tallyvane::service {
namespace {

RunPlan planFor(const cli::Options& options, const Environment& env) {
  return MakePlan(options, config::Read(env, {}), env);
}

TEST(MakePlan, ChildEnvironmentKeepsFirstOfEachNameAndEndsInTheTwoVariables) {
  const Environment env{{"PATH=/bin", "A=1", "", "B=2", "A=3", "NOEQUALS",
                         "BRAINTRUST_EXPERIMENT_NAME=from-env", "EVALS_RESULT_LOCATION=old"}};
  const RunPlan plan = planFor({"given", "out", "key", {"x"}}, env);
  EXPECT_EQ(plan.commandEnv, (std::vector<std::string>{"PATH=/bin", "A=1", "B=2", "NOEQUALS",
                                                       "BRAINTRUST_EXPERIMENT_NAME=given",
                                                       "EVALS_RESULT_LOCATION=out"}));
  // The API key stays out unless the tool's own environment carries it.
  for (const auto& entry : plan.commandEnv) EXPECT_EQ(entry.find("key"), std::string::npos);
  EXPECT_EQ(plan.apiKey, "key");
  EXPECT_EQ(plan.command, std::vector<std::string>{"x"});
}

TEST(MakePlan, Defaults) {
  struct Case {
    std::vector<std::string> env;
    std::string name, location;                         // given
    std::string wantName, wantLocation, wantDirectory;  // settled
  } cases[] = {
      // md5("_"), checked with `printf _ | md5sum`.
      {{}, "", "", "b14a7b8059d9c055954c92674ce60032", "./results", "./results/"},
      // md5("pipe-7_wf-9"), checked with `printf pipe-7_wf-9 | md5sum`.
      {{"TORVEL_PIPELINE_ID=pipe-7", "TORVEL_WORKFLOW_ID=wf-9"},
       "",
       "out",
       "7f5da94b5fca24bba9001aae30a9b486",
       "out",
       "out/"},
      // Only the first of repeated CI variables counts.
      {{"TORVEL_PIPELINE_ID=pipe-7", "TORVEL_PIPELINE_ID=other", "TORVEL_WORKFLOW_ID=wf-9"},
       "",
       "",
       "7f5da94b5fca24bba9001aae30a9b486",
       "./results",
       "./results/"},
      // A given name wins over the CI identifiers; locations reach the child as written.
      {{"TORVEL_PIPELINE_ID=pipe-7", "TORVEL_WORKFLOW_ID=wf-9"},
       "mine",
       "out/",
       "mine",
       "out/",
       "out/"},
      {{}, "", "out//", "b14a7b8059d9c055954c92674ce60032", "out//", "out//"},
  };
  for (const Case& c : cases) {
    const RunPlan plan = planFor({c.name, c.location, "", {"x"}}, Environment{c.env});
    EXPECT_EQ(plan.experimentName, c.wantName);
    EXPECT_EQ(plan.resultLocation, c.wantLocation);
    EXPECT_EQ(plan.resultDirectory, c.wantDirectory);
    ASSERT_GE(plan.commandEnv.size(), 2u);
    EXPECT_EQ(plan.commandEnv[plan.commandEnv.size() - 2],
              "BRAINTRUST_EXPERIMENT_NAME=" + c.wantName);
    EXPECT_EQ(plan.commandEnv.back(), "EVALS_RESULT_LOCATION=" + c.wantLocation);
  }
}

TEST(DefaultExperimentName, MatchesRFC1321TestSuite) {
  EXPECT_EQ(DefaultExperimentName(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(DefaultExperimentName("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(DefaultExperimentName("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(EnsureTrailingSlash, AppendsOnlyWhereMissing) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"./results", "./results/"},
      {"out/", "out/"},
      {"out//", "out//"},
      {"", "/"},
      {"/", "/"},
      {"a/b", "a/b/"},
  };
  for (const auto& c : cases) EXPECT_EQ(EnsureTrailingSlash(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tallyvane::service
