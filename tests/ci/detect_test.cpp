// Which CI a build runs on: one table of environments, each with the provider and the change
// request it names, including environments where two providers' variables are set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ci/ci.h"

namespace tallyvane::ci {
namespace {

TEST(Detect, TableOfEnvironments) {
  // A full Actions environment: the "actions" row uses it as it stands and each with() row lays
  // its own entries over it. The run id, attempt and token are not asserted in this test.
  const std::vector<std::string> actions = {
      "GITHUB_ACTIONS=true",          "GITHUB_REPOSITORY=acme/bot",
      "GITHUB_EVENT_PATH=/e.json",    "GITHUB_EVENT_NAME=pull_request",
      "GITHUB_REF=refs/pull/9/merge", "GITHUB_RUN_ID=123",
      "GITHUB_RUN_ATTEMPT=2",         "GITHUB_TOKEN=t"};
  // Puts a row's own entries ahead of the base set, so with({"GITHUB_ACTIONS=1"}) replaces "true".
  // Appended instead, they would be shadowed, and the override rows would all test the plain
  // Actions environment.
  const auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> env = extra;
    env.insert(env.end(), actions.begin(), actions.end());  // the first entry of a name wins
    return env;
  };
  constexpr Provider kTorvel = Provider::Torvel;
  constexpr Provider kActions = Provider::GitHubActions;
  // owner, repo and url are what Detect should report. A GITHUB_REPOSITORY that cannot be used
  // clears both halves: "acme/" gives "" and "", not "acme" and "". The event path, event name and
  // ref have no column, because they follow from the provider.
  struct Case {
    const char* name;
    std::vector<std::string> env;
    Provider provider;
    std::string owner, repo, url;
  } cases[] = {
      {"empty", {}, kTorvel, "", "", ""},
      {"torvel",
       {"TORVEL_PROJECT_USERNAME=o", "TORVEL_PROJECT_REPONAME=r",
        "TORVEL_PULL_REQUEST=https://github.com/o/r/pull/1"},
       kTorvel,
       "o",
       "r",
       "https://github.com/o/r/pull/1"},
      {"actions", actions, kActions, "acme", "bot", ""},
      // Both providers' variables at once: TORVEL comes first.
      {"any torvel detail wins", with({"TORVEL_PULL_REQUEST=https://x/pull/3"}), kTorvel, "", "",
       "https://x/pull/3"},
      {"torvel owner alone wins", with({"TORVEL_PROJECT_USERNAME=o"}), kTorvel, "o", "", ""},
      {"torvel repo alone wins", with({"TORVEL_PROJECT_REPONAME=r"}), kTorvel, "", "r", ""},
      {"empty torvel details do not",
       with({"TORVEL_PULL_REQUEST=", "TORVEL_PROJECT_USERNAME=", "TORVEL_PROJECT_REPONAME="}),
       kActions, "acme", "bot", ""},
      {"torvel ids do not", with({"TORVEL_PIPELINE_ID=p", "TORVEL_WORKFLOW_ID=w"}), kActions,
       "acme", "bot", ""},
      {"only exactly true", with({"GITHUB_ACTIONS=TRUE"}), kTorvel, "", "", ""},
      {"1 is not true", with({"GITHUB_ACTIONS=1"}), kTorvel, "", "", ""},
      {"empty is not true", with({"GITHUB_ACTIONS="}), kTorvel, "", "", ""},
      {"repository split at the first slash", with({"GITHUB_REPOSITORY=a/b/c"}), kActions, "a",
       "b/c", ""},
      {"no slash", with({"GITHUB_REPOSITORY=acme"}), kActions, "", "", ""},
      {"empty owner", with({"GITHUB_REPOSITORY=/bot"}), kActions, "", "", ""},
      {"empty name", with({"GITHUB_REPOSITORY=acme/"}), kActions, "", "", ""},
      // Dot segments would walk the API path up to another endpoint, token and all.
      {"dot-dot name", with({"GITHUB_REPOSITORY=acme/.."}), kActions, "", "", ""},
      {"dot-dot owner", with({"GITHUB_REPOSITORY=../bot"}), kActions, "", "", ""},
      {"dot name", with({"GITHUB_REPOSITORY=acme/."}), kActions, "", "", ""},
      {"dots inside a name are fine", with({"GITHUB_REPOSITORY=acme/bot..v2"}), kActions, "acme",
       "bot..v2", ""},
  };
  for (const auto& c : cases) {
    const Facts facts = Detect(Environment{c.env});
    EXPECT_EQ(facts.provider, c.provider) << c.name;
    // Even the empty environment yields a change request. This has to be an ASSERT, since the next
    // line dereferences it; a failure ends the whole test, not just this row.
    ASSERT_TRUE(facts.change) << c.name;
    const ChangeRequest& change = *facts.change;
    // Hides the vector of the same name for the rest of the loop body; c.env already holds its own
    // copy of those entries.
    const bool actions = c.provider == kActions;
    EXPECT_EQ(change.forge, ForgeKind::GitHub) << c.name;
    EXPECT_EQ(change.apiBase, "") << c.name;
    EXPECT_EQ(change.owner, c.owner) << c.name;
    EXPECT_EQ(change.repo, c.repo) << c.name;
    EXPECT_EQ(change.number.url, c.url) << c.name;
    // The Actions sources are there exactly in Actions mode.
    EXPECT_EQ(change.number.from, actions ? NumberFrom::ActionsEvent : NumberFrom::URL) << c.name;
    // TORVEL rows built by with() still carry GITHUB_EVENT_PATH, GITHUB_EVENT_NAME and GITHUB_REF,
    // so the empty expectations show that Detect leaves these out in TORVEL mode, not just that
    // they were unset.
    EXPECT_EQ(change.number.eventPath, actions ? "/e.json" : "") << c.name;
    EXPECT_EQ(change.number.eventName, actions ? "pull_request" : "") << c.name;
    EXPECT_EQ(change.number.ref, actions ? "refs/pull/9/merge" : "") << c.name;
  }
}

// GitLab comes after TORVEL and Actions: either one's variables win on a GitLab runner.
TEST(Detect, GitLabMergeRequestPipelines) {
  const std::vector<std::string> gitlab = {"GITLAB_CI=true",
                                           "CI_API_V4_URL=https://gitlab.example.com/api/v4",
                                           "GITLAB_TOKEN=glpat-t",
                                           "CI_MERGE_REQUEST_PROJECT_ID=4711",
                                           "CI_MERGE_REQUEST_IID=7",
                                           "CI_PIPELINE_ID=11",
                                           "CI_JOB_ID=22"};
  // Same precedence as in the table above: the row's entries come first and so win over the GitLab
  // ones. The vector is taken by value, so it can be extended and returned directly.
  const auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), gitlab.begin(), gitlab.end());
    return extra;
  };
  // The seed is two ids joined by "_", so "11_22" is pipeline 11 and job 22, and a bare "_" means
  // neither id was used. Provider and seed are chosen separately: TORVEL ids leave the provider at
  // GitLab but still give "p_w".
  struct Case {
    const char* name;
    std::vector<std::string> env;
    Provider provider;
    std::string seed;
  } cases[] = {
      {"gitlab alone", gitlab, Provider::GitLab, "11_22"},
      {"beside actions", with({"GITHUB_ACTIONS=true", "GITHUB_RUN_ID=1", "GITHUB_RUN_ATTEMPT=2"}),
       Provider::GitHubActions, "1_2"},
      {"beside torvel details", with({"TORVEL_PULL_REQUEST=https://x/pull/3"}), Provider::Torvel,
       "_"},
      {"torvel ids keep their seed", with({"TORVEL_PIPELINE_ID=p", "TORVEL_WORKFLOW_ID=w"}),
       Provider::GitLab, "p_w"},
      {"only exactly true", with({"GITLAB_CI=TRUE"}), Provider::Torvel, "_"},
  };
  for (const auto& c : cases) {
    const Facts facts = Detect(Environment{c.env});
    EXPECT_EQ(facts.provider, c.provider) << c.name;
    EXPECT_EQ(facts.experimentSeed, c.seed) << c.name;
    ASSERT_TRUE(facts.change) << c.name;
    const ChangeRequest& change = *facts.change;
    const bool onGitLab = c.provider == Provider::GitLab;
    EXPECT_EQ(change.forge, onGitLab ? ForgeKind::GitLab : ForgeKind::GitHub) << c.name;
    // No row sets GITHUB_TOKEN, so the empty value shows that the GitLab token is not handed to a
    // GitHub change request.
    EXPECT_EQ(change.token, onGitLab ? "glpat-t" : "") << c.name;
    EXPECT_EQ(change.apiBase, onGitLab ? "https://gitlab.example.com/api/v4" : "") << c.name;
    // On GitLab the project id takes the place of the repository name.
    EXPECT_EQ(change.repo, onGitLab ? "4711" : "") << c.name;
    EXPECT_EQ(change.number.iid, onGitLab ? "7" : "") << c.name;
    // The remaining rows mix Actions and TORVEL, whose number sources differ, so there is no
    // single other value to expect here.
    if (onGitLab) {
      EXPECT_EQ(change.number.from, NumberFrom::GitLabIID) << c.name;
    }
  }
}

// Token and summary path do not depend on the provider: the second round, with
// GITHUB_ACTIONS=false, is not Actions mode and must give the same two values.
TEST(Detect, TokenAndJobSummaryInEveryMode) {
  for (const char* actions : {"GITHUB_ACTIONS=true", "GITHUB_ACTIONS=false"}) {
    const Facts facts =
        Detect(Environment{{actions, "GITHUB_TOKEN=tok", "GITHUB_STEP_SUMMARY=/s.md"}});
    ASSERT_TRUE(facts.change) << actions;
    EXPECT_EQ(facts.change->token, "tok") << actions;
    EXPECT_EQ(facts.jobSummaryPath, "/s.md") << actions;
  }
  EXPECT_EQ(Detect(Environment{}).jobSummaryPath, "");
}

// The seed of the default experiment name: TORVEL's ids wherever they are set, the Actions
// run and attempt only on Actions without them.
TEST(Detect, ExperimentSeed) {
  // A missing id leaves its side empty. With only TORVEL_PIPELINE_ID=p set on Actions the seed is
  // "p_": one TORVEL id is enough to shut out the run id, and the two kinds are not mixed. In the
  // last row there is no TORVEL id, but the pull request already makes the provider TORVEL, so
  // GITHUB_RUN_ID is ignored and "_" remains.
  struct Case {
    std::vector<std::string> env;
    std::string seed;
  } cases[] = {
      {{}, "_"},
      {{"TORVEL_PIPELINE_ID=p", "TORVEL_WORKFLOW_ID=w"}, "p_w"},
      {{"GITHUB_RUN_ID=1", "GITHUB_RUN_ATTEMPT=2"}, "_"},
      {{"GITHUB_ACTIONS=true", "GITHUB_RUN_ID=1", "GITHUB_RUN_ATTEMPT=2"}, "1_2"},
      {{"GITHUB_ACTIONS=true", "TORVEL_PIPELINE_ID=p", "GITHUB_RUN_ID=1"}, "p_"},
      {{"GITHUB_ACTIONS=true", "TORVEL_PULL_REQUEST=u/pull/1", "GITHUB_RUN_ID=1"}, "_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Detect(Environment{c.env}).experimentSeed, c.seed) << testing::PrintToString(c.env);
  }
}

}  // namespace
}  // namespace tallyvane::ci
