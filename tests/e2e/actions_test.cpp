// The whole run on a simulated GitHub Actions runner, through the real binary: GitHub's own
// example event payloads as $GITHUB_EVENT_PATH, loopback stand-ins for Braintrust and GitHub at
// the addresses the address variables name, and a real evaluation command.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/loopback_run.h"
#include "standins/golden.h"
#include "standins/markdown.h"
#include "standins/standin.h"
#include "support/json.h"

namespace tallyvane::testing {
namespace {

// Searched for in standard output with its closing brace, so the message must be the last field of
// its JSON record.
constexpr char kNoDetails[] = R"("msg":"github details not provided, skipping comment on PR"})";
constexpr char kFork[] =
    R"("msg":"pull request from a fork, the token cannot comment; skipping comment on PR"})";

// The binary runs in the temporary directory, so the payload path starts from the source tree
// instead of the working directory.
std::string examplePath(const std::string& name) {
  return std::string(TALLYVANE_SOURCE_DIR) + "/tests/github/webhook-examples/" + name + ".json";
}

class Actions : public LoopbackRun {
 protected:
  void SetUp() override {
    auto& bt = braintrust_.server();
    // Only the name in experiment_ is found. A run that derives another name gets an empty list,
    // so a wrong naming rule shows up as a failed run and not only as a wrong file.
    bt.Get("/v1/experiment", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.get_param_value("experiment_name");
      res.set_content(name != experiment_
                          ? R"({"objects":[]})"
                          : R"({"objects":[{"id":"exp-1","name":")" + name + R"("}]})",
                      "application/json");
    });
    bt.Get(R"(/v1/experiment/([^/]*)/summarize)",
           [this](const httplib::Request&, httplib::Response& res) {
             res.set_content(summary_, "application/json");
           });
    auto& gh = github_.server();
    // The third group of the pattern is the pull request number, sent back as it came:
    // /repos/acme/bot/pulls/9 answers {"number":9}.
    gh.Get(R"(/repos/([^/]+)/([^/]+)/pulls/(\d+))", [](const httplib::Request& req,
                                                       httplib::Response& res) {
      res.set_content(R"({"number":)" + std::string(req.matches[3]) + "}", "application/json");
    });
    // The routes above are registered before the servers start taking requests.
    StartStandIns();

    // The evaluation command records the experiment name it was given, which tests read back from
    // name.txt. The file's absence shows that the command did not run. It needs mode 0755 because
    // it is executed directly.
    WriteFile(script_, "#!/bin/sh\necho \"$BRAINTRUST_EXPERIMENT_NAME\" > " + dir_ / "name.txt\n",
              0755);
    // The base environment of a runner with a token but no event and no ref; each test adds those.
    // The run id and attempt feed the default experiment name, "4242_3" before hashing.
    env_ = {"PATH=/usr/bin:/bin",           "BRAINTRUST_API_KEY=bt-secret-key",
            "GITHUB_TOKEN=gh-secret-token", "GITHUB_ACTIONS=true",
            "GITHUB_REPOSITORY=acme/bot",   "GITHUB_RUN_ID=4242",
            "GITHUB_RUN_ATTEMPT=3"};
  }

  // An Actions run of event `name` with the payload file `example` (none when empty).
  ProcessResult run(const std::string& name, const std::string& example,
                    std::vector<std::string> extraEnv = {}) {
    std::vector<std::string> env = extraEnv;
    env.insert(env.end(), env_.begin(), env_.end());
    env.push_back("GITHUB_EVENT_NAME=" + name);
    if (!example.empty()) env.push_back("GITHUB_EVENT_PATH=" + examplePath(example));
    return RunProcess({TALLYVANE_BIN, "--braintrust-experiment-name=e1", script_},
                      WithStandIns(env), dir_.path());
  }

  // Lists what GitHub received since the test began, not since the last run, so a test with
  // several runs compares the whole sequence.
  std::vector<std::string> githubTargets() const {
    std::vector<std::string> out;
    for (const auto& r : github_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  std::vector<std::string> env_;
  std::string experiment_ = "e1";
  std::string summary_ = std::string(kExampleSummary);
};

// Code points of `s`, as GitHub counts a body.
std::size_t codePoints(const std::string& s) {
  std::size_t n = 0;
  // Counts the bytes that do not have the form 10xxxxxx, since those continue a UTF-8 character.
  // For the two bytes C3 A9, C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, which gives one
  // code point.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The payload of a fork's pull request is commented on under pull_request_target, while the same
// payload under pull_request is skipped in the fork test below.
TEST_F(Actions, PullRequestEventsCommentOnThePayloadsNumber) {
  struct Case {
    const char* event;
    const char* example;
    const char* pull;
  } cases[] = {
      {"pull_request", "pull_request.opened", "2"},
      {"pull_request", "pull_request.synchronize", "2"},
      {"pull_request_target", "pull_request.opened", "2"},
      {"pull_request_target", "pull_request.opened-from-fork", "2"},
      {"pull_request_review", "pull_request_review.submitted", "2"},
      {"issue_comment", "issue_comment.created-on-pull-request", "1"},
  };
  for (const auto& c : cases) {
    const std::size_t before = github_.requests().size();
    // The ref names another pull request: the payload comes first.
    const auto r = run(c.event, c.example, {"GITHUB_REF=refs/pull/9/merge"});
    EXPECT_EQ(r.exitStatus, 0) << c.example << ": " << r.err;
    EXPECT_EQ(r.err, "");
    const auto gh = github_.requests();
    // One lookup of the pull request, then one comment. The assertion stops the test before the
    // indexing below could run past the end.
    ASSERT_EQ(gh.size(), before + 2) << c.example;
    EXPECT_EQ(gh[before].method + " " + gh[before].target,
              std::string("GET /repos/acme/bot/pulls/") + c.pull);
    EXPECT_EQ(gh[before + 1].method + " " + gh[before + 1].target,
              std::string("POST /repos/acme/bot/issues/") + c.pull + "/comments");
    EXPECT_EQ(gh[before + 1].Header("Authorization"), "Bearer gh-secret-token");
    EXPECT_EQ(gh[before + 1].Header("Accept"), "application/vnd.github.v3+json");
    const auto sent = json::Parse(gh[before + 1].body);
    ASSERT_TRUE(sent && sent->Find("body")) << gh[before + 1].body;
    // The comment is compared after JSON decoding, so the way the binary escapes the fragment does
    // not matter.
    EXPECT_EQ(sent->Find("body")->text, ExampleFragment());
    EXPECT_EQ(ReadFile(dir_ / "results/summary.html"), ExamplePage());
    EXPECT_EQ(r.out.find("skipping"), std::string::npos) << r.out;
  }
}

// Covers both ways to end up without a number from the payload: an event file about a plain issue,
// and no event file. The ref ends in /head here and in /merge elsewhere; both forms give 9.
TEST_F(Actions, RefIsTheFallbackWhenThePayloadNamesNoPullRequest) {
  struct Case {
    const char* event;
    const char* example;  // "" for a runner without an event file
  } cases[] = {
      {"issue_comment", "issue_comment.created"},
      {"workflow_dispatch", ""},
  };
  for (const auto& c : cases) {
    const auto r = run(c.event, c.example, {"GITHUB_REF=refs/pull/9/head"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
  }
  // Checked once after the loop because the list holds the requests of both runs, two for each.
  EXPECT_EQ(githubTargets(),
            (std::vector<std::string>{
                "GET /repos/acme/bot/pulls/9", "POST /repos/acme/bot/issues/9/comments",
                "GET /repos/acme/bot/pulls/9", "POST /repos/acme/bot/issues/9/comments"}));
}

TEST_F(Actions, PushBuildSkipsTheCommentButWritesTheJobSummary) {
  const std::string summary = dir_ / "step-summary.md";
  const auto r =
      run("push", "push", {"GITHUB_REF=refs/heads/master", "GITHUB_STEP_SUMMARY=" + summary});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "") << "a push has no pull request to comment on: no warning of the step";
  EXPECT_NE(r.out.find(kNoDetails), std::string::npos) << r.out;
  EXPECT_TRUE(github_.requests().empty());
  EXPECT_EQ(ReadFile(summary), "\n" + ExampleFragment() + "\n\n");
  EXPECT_EQ(ReadFile(dir_ / "results/summary.html"), ExamplePage());
}

TEST_F(Actions, ForkPullRequestIsSkippedWithOneRecord) {
  for (const char* event : {"pull_request", "pull_request_review_comment"}) {
    const auto r = run(event, "pull_request.opened-from-fork");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find(kFork), std::string::npos) << r.out;
    // The general "details not provided" record must not appear beside the fork one; a run gives a
    // single reason for skipping.
    EXPECT_EQ(r.out.find("github details"), std::string::npos) << r.out;
  }
  // The fork is recognised from the payload alone, so not even the pull request lookup is sent.
  EXPECT_TRUE(github_.requests().empty());
}

TEST_F(Actions, TorvelDetailsWinOverTheRunnersVariables) {
  const auto r = run(
      "pull_request", "pull_request.opened",
      {"TORVEL_PROJECT_USERNAME=acme", "TORVEL_PROJECT_REPONAME=tool",
       "TORVEL_PULL_REQUEST=https://github.com/acme/tool/pull/7", "GITHUB_REF=refs/pull/9/merge"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(githubTargets(), (std::vector<std::string>{"GET /repos/acme/tool/pulls/7",
                                                       "POST /repos/acme/tool/issues/7/comments"}));
  // Nor does the runner's name rule apply: TORVEL mode names the experiment as before.
  experiment_ = "b14a7b8059d9c055954c92674ce60032";  // md5 of "_"
  std::vector<std::string> env = {"TORVEL_PULL_REQUEST=https://github.com/acme/tool/pull/7"};
  env.insert(env.end(), env_.begin(), env_.end());
  EXPECT_EQ(RunProcess({TALLYVANE_BIN, script_}, WithStandIns(env), dir_.path()).exitStatus, 0);
  EXPECT_EQ(ReadFile(dir_ / "name.txt"), experiment_ + "\n");
}

// A workflow_run build names no pull request of its own: TALLYVANE_PULL_REQUEST does. The
// payload is GitHub's for a run a fork's pull request triggered (whose pull_requests list GitHub
// leaves empty), cut down to a few of its members.
TEST_F(Actions, PullRequestVariableNamesThePullRequestOfAWorkflowRun) {
  const std::string payload = dir_ / "workflow_run.json";
  WriteFile(payload, R"({"action":"completed","workflow_run":{"id":30433642,"event":"pull_request",
    "head_branch":"rerank","conclusion":"success","pull_requests":[]},
    "repository":{"full_name":"acme/bot"},"workflow":{"name":"evals"}})");
  const std::vector<std::string> event = {"GITHUB_EVENT_PATH=" + payload,
                                          "GITHUB_REF=refs/heads/master"};
  auto with = [&](std::string extra) {
    std::vector<std::string> env = {std::move(extra)};
    env.insert(env.end(), event.begin(), event.end());
    return env;
  };
  const auto named = run("workflow_run", "", with("TALLYVANE_PULL_REQUEST=12"));
  EXPECT_EQ(named.exitStatus, 0) << named.err;
  EXPECT_EQ(githubTargets(), (std::vector<std::string>{"GET /repos/acme/bot/pulls/12",
                                                       "POST /repos/acme/bot/issues/12/comments"}));
  // It wins over the payload of a pull_request event too.
  EXPECT_EQ(run("pull_request", "pull_request.opened", {"TALLYVANE_PULL_REQUEST=13"}).exitStatus,
            0);
  EXPECT_EQ(githubTargets().back(), "POST /repos/acme/bot/issues/13/comments");

  const std::size_t before = github_.requests().size();
  const auto unnamed = run("workflow_run", "", with("TALLYVANE_PULL_REQUEST="));
  EXPECT_EQ(unnamed.exitStatus, 0) << unnamed.err;
  EXPECT_NE(unnamed.out.find(kNoDetails), std::string::npos) << unnamed.out;
  EXPECT_EQ(github_.requests().size(), before);

  // Ignored in TORVEL mode, whose URL names the pull request.
  std::vector<std::string> torvel = {"TALLYVANE_PULL_REQUEST=12", "TORVEL_PROJECT_USERNAME=acme",
                                     "TORVEL_PROJECT_REPONAME=tool",
                                     "TORVEL_PULL_REQUEST=https://github.com/acme/tool/pull/7"};
  EXPECT_EQ(run("workflow_run", "", torvel).exitStatus, 0);
  EXPECT_EQ(githubTargets().back(), "POST /repos/acme/tool/issues/7/comments");
}

TEST_F(Actions, BadPullRequestVariableFailsBeforeTheCommandRuns) {
  for (const char* value : {"abc", "0", "-3", "+5", " 12", "12 ", "1.0", "99999999999999999999"}) {
    for (bool torvel : {false, true}) {
      std::vector<std::string> env = {std::string("TALLYVANE_PULL_REQUEST=") + value};
      if (torvel) env.push_back("TORVEL_PULL_REQUEST=https://github.com/acme/tool/pull/7");
      const auto r = run("workflow_run", "", env);
      EXPECT_EQ(r.exitStatus, 1) << value;
      EXPECT_EQ(r.err, FailureOutput(std::string("TALLYVANE_PULL_REQUEST must be a "
                                                 "pull-request number, not \"") +
                                     value + "\""));
      EXPECT_EQ(r.out, "") << "not even the executing record";
    }
  }
  struct stat st;
  EXPECT_NE(::stat((dir_ / "name.txt").c_str(), &st), 0) << "the command never ran";
  EXPECT_TRUE(braintrust_.requests().empty());
  EXPECT_TRUE(github_.requests().empty());
}

TEST_F(Actions, BrokenEventFileFailsNamingIt) {
  const std::string bad = dir_ / "event.json";
  WriteFile(bad, "{\"pull_request\": {\"number\": 2");
  struct Case {
    std::string path, err;
    bool early;  // found before the command runs: a payload that cannot be read at all
  } cases[] = {
      {bad, "tallyvane: error: GitHub event payload " + bad + ": unexpected end of JSON input\n",
       false},
      {dir_ / "missing.json",
       "tallyvane: error: GitHub event payload: open " + dir_ / "missing.json" +
           ": no such file or directory\n",
       true},
      {dir_.path(),
       "tallyvane: error: GitHub event payload: read " + dir_.path() + ": is a directory\n", true},
      {"/dev/null", "tallyvane: error: GitHub event payload: open /dev/null: not a regular file\n",
       true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_ / "results");
    std::filesystem::remove(dir_ / "name.txt");
    const auto r = run("pull_request", "", {"GITHUB_EVENT_PATH=" + c.path});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, FailureOutput(c.err.substr(18, c.err.size() - 19)));
    if (c.early) {
      EXPECT_FALSE(std::filesystem::exists(dir_ / "name.txt")) << "the command never ran";
      EXPECT_EQ(r.out, "") << c.path;
    } else {
      EXPECT_EQ(ReadFile(dir_ / "results/summary.html"), ExamplePage()) << "the page comes first";
    }
  }
  EXPECT_TRUE(github_.requests().empty());

  // Without a token the comment stage needs no pull request, so the file is not read.
  std::vector<std::string> env = {"GITHUB_TOKEN=", "GITHUB_EVENT_PATH=" + bad};
  const auto r = run("pull_request", "", env);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
}

TEST_F(Actions, DefaultNameComesFromRunIDAndAttempt) {
  experiment_ = "b1aded51b8288db8adaecacb649fdfd2";  // md5 of "4242_3"
  std::vector<std::string> env = env_;
  env.push_back("GITHUB_EVENT_NAME=push");
  const auto r = RunProcess({TALLYVANE_BIN, script_}, WithStandIns(env), dir_.path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "name.txt"), experiment_ + "\n");
  const auto bt = braintrust_.requests();
  ASSERT_FALSE(bt.empty());
  EXPECT_EQ(bt[0].target, "/v1/experiment?experiment_name=" + experiment_);
  EXPECT_NE(ReadFile(dir_ / "results/summary.html")
                .find("<title>Braintrust Experiment Results: " + experiment_ + "</title>"),
            std::string::npos);

  // TORVEL ids keep their rule on a runner too.
  experiment_ = "ecc846c7ffca3a0389b57b2c287e5390";  // md5 of "p1_w1"
  env.push_back("TORVEL_PIPELINE_ID=p1");
  env.push_back("TORVEL_WORKFLOW_ID=w1");
  EXPECT_EQ(RunProcess({TALLYVANE_BIN, script_}, WithStandIns(env), dir_.path()).exitStatus, 0);
  EXPECT_EQ(ReadFile(dir_ / "name.txt"), experiment_ + "\n");
}

TEST_F(Actions, JobSummaryIsAppendedRunAfterRun) {
  const std::string summary = dir_ / "step-summary.md";
  WriteFile(summary, "## An earlier step\n", 0600);
  const std::vector<std::string> env = {"GITHUB_STEP_SUMMARY=" + summary};
  for (int i = 0; i < 2; ++i) {
    const auto r = run("pull_request", "pull_request.opened", env);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
  }
  const std::string block = "\n" + ExampleFragment() + "\n\n";
  EXPECT_EQ(ReadFile(summary), "## An earlier step\n" + block + block);
  // Rendered as GitHub renders the job summary: the heading, both blocks as they are, and the
  // Markdown a later step appends is Markdown again.
  EXPECT_EQ(MarkdownVerdicts({{ReadFile(summary) + "## A later step\n",
                               "<h2>An earlier step</h2>\n" + ExampleFragment() +
                                   ExampleFragment() + "<h2>A later step</h2>\n"}})
                .front(),
            "same");
  struct stat st;
  ASSERT_EQ(::stat(summary.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "an existing file keeps its bits";
  EXPECT_EQ(github_.requests().size(), 4u);

  // A missing file is created, and in TORVEL mode too.
  const std::string fresh = dir_ / "fresh.md";
  std::vector<std::string> torvel = {"PATH=/usr/bin:/bin", "BRAINTRUST_API_KEY=k",
                                     "GITHUB_STEP_SUMMARY=" + fresh};
  const auto r = RunProcess({TALLYVANE_BIN, "--braintrust-experiment-name=e1", script_},
                            WithStandIns(torvel), dir_.path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(ReadFile(fresh), block);
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST_F(Actions, UnwritableJobSummaryFailsBeforeTheComment) {
  const std::string summary = dir_ / "no-such-dir/step-summary.md";
  const auto r = run("pull_request", "pull_request.opened", {"GITHUB_STEP_SUMMARY=" + summary});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, FailureOutput("open " + summary + ": no such file or directory"));
  EXPECT_EQ(ReadFile(dir_ / "results/summary.html"), ExamplePage());
  EXPECT_TRUE(github_.requests().empty());
}

TEST_F(Actions, UpdateModeKeepsOneCommentPerPullRequest) {
  const std::string marker = "<!-- tallyvane -->";
  const std::string body = ExampleFragment() + "\n" + marker;
  struct Case {
    const char* name;
    int comments;             // on the pull request before the run, oldest first
    std::vector<int> marked;  // which of them carry the marker
    int wantLists;            // pages of the list asked for
  } cases[] = {
      {"no comment yet", 0, {}, 1},
      {"one earlier comment of ours", 1, {0}, 1},
      {"ours among others, the newest counts", 7, {1, 4}, 1},
      {"only on page 2 of 3", 230, {120}, 3},
  };
  int issue = 100;
  for (const auto& c : cases) {
    ++issue;  // a pull request of its own for each case
    std::vector<std::int64_t> ids;
    for (int i = 0; i < c.comments; ++i) {
      const bool mark = std::find(c.marked.begin(), c.marked.end(), i) != c.marked.end();
      ids.push_back(comments_.Seed(issue, mark ? "an older run\n" + marker : "a review"));
    }
    const std::size_t before = github_.requests().size();
    const auto r = run("pull_request", "",
                       {"TALLYVANE_COMMENT_MODE=update",
                        "GITHUB_REF=refs/pull/" + std::to_string(issue) + "/merge"});
    EXPECT_EQ(r.exitStatus, 0) << c.name << ": " << r.err;
    const auto gh = github_.requests();
    ASSERT_EQ(gh.size(), before + 3 + static_cast<std::size_t>(c.wantLists)) << c.name;
    const std::string issuePath = "/repos/acme/bot/issues/" + std::to_string(issue);
    // Actions' token may not read /user (403): comments of the app's bot count as ours.
    EXPECT_EQ(gh[before + 1].method + " " + gh[before + 1].target, "GET /user") << c.name;
    EXPECT_EQ(gh[before + 2].method + " " + gh[before + 2].target,
              "GET " + issuePath + "/comments?per_page=100")
        << c.name;
    const auto after = comments_.On(issue);
    const auto& last = gh.back();
    if (c.marked.empty()) {
      EXPECT_EQ(last.method + " " + last.target, "POST " + issuePath + "/comments") << c.name;
      ASSERT_EQ(after.size(), static_cast<std::size_t>(c.comments) + 1) << c.name;
      EXPECT_EQ(after.back().body, body);
      continue;
    }
    const std::int64_t id = ids[static_cast<std::size_t>(c.marked.back())];
    EXPECT_EQ(last.method + " " + last.target,
              "PATCH /repos/acme/bot/issues/comments/" + std::to_string(id))
        << c.name;
    ASSERT_EQ(after.size(), static_cast<std::size_t>(c.comments)) << c.name;
    for (const auto& comment : after) {
      if (comment.id == id) {
        EXPECT_EQ(comment.body, body) << c.name;
      }
    }
  }
  // A second run of the first case edits the comment the first run posted.
  const auto again =
      run("pull_request", "", {"TALLYVANE_COMMENT_MODE=update", "GITHUB_REF=refs/pull/101/merge"});
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  EXPECT_EQ(comments_.On(101).size(), 1u);
  EXPECT_EQ(github_.requests().back().method, "PATCH");
}

// The step's outputs: written whenever the page is, also when the gate fails the run or the
// comment is skipped; only on Actions; by the job summary's file rules.
TEST_F(Actions, StepOutputsNameTheVerdictPageCommentAndExperiment) {
  summary_ = R"({"scores":{"acc":{"score":0.5,"diff":-0.1}},"project_name":"demo",)"
             R"("experiment_url":"https://www.braintrust.dev/app/acme/p/demo/experiments/e1"})";
  const std::string url =
      "experiment-url=https://www.braintrust.dev/app/acme/p/demo/experiments/e1\n";
  struct Case {
    const char* name;
    std::vector<std::string> env;
    int status;
    std::string verdict;
    bool commented;
  } cases[] = {
      {"a gate that passes", {"TALLYVANE_MIN_SCORE=0.4"}, 0, "passed", true},
      {"a gate that fails", {"TALLYVANE_MIN_SCORE=0.9"}, 1, "failed", true},
      {"no gate", {}, 0, "none", true},
      {"a skipped comment", {"GITHUB_TOKEN="}, 0, "none", false},
      {"a JUnit report", {"TALLYVANE_JUNIT_FILE=out/junit.xml"}, 0, "none", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = dir_ / ("output-" + std::to_string(++n));
    WriteFile(file, "earlier=step\n");  // another step's line stays
    std::vector<std::string> env = c.env;
    env.push_back("GITHUB_OUTPUT=" + file);
    const auto r = run("pull_request", "pull_request.opened", env);
    EXPECT_EQ(r.exitStatus, c.status) << c.name << ": " << r.err;
    std::string want = "earlier=step\nverdict=" + c.verdict + "\npage=./results/summary.html\n";
    if (std::string(c.name) == "a JUnit report") want += "junit-file=out/junit.xml\n";
    if (c.commented) {
      const auto posted = comments_.On(2);
      ASSERT_FALSE(posted.empty()) << c.name;
      const std::string id = std::to_string(posted.back().id);
      want += "comment-url=https://github.com/acme/bot/pull/2#issuecomment-" + id + "\n" +
              "comment-id=" + id + "\n";
    }
    want += "experiment-name=e1\n" + url;
    EXPECT_EQ(ReadFile(file), want) << c.name;
  }

  // Outside Actions the variable means nothing; a file that is not a regular one fails.
  const std::string untouched = dir_ / "untouched";
  WriteFile(untouched, "");
  const auto torvel = RunProcess(
      {TALLYVANE_BIN, "--braintrust-experiment-name=e1", script_},
      WithStandIns({"PATH=/usr/bin:/bin", "BRAINTRUST_API_KEY=k", "GITHUB_OUTPUT=" + untouched}),
      dir_.path());
  EXPECT_EQ(torvel.exitStatus, 0) << torvel.err;
  EXPECT_EQ(ReadFile(untouched), "");
  const std::string fifo = dir_ / "outputs.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto piped = run("pull_request", "pull_request.opened", {"GITHUB_OUTPUT=" + fifo});
  EXPECT_EQ(piped.exitStatus, 1);
  EXPECT_EQ(piped.err, FailureOutput("open " + fifo + ": not a regular file"));
  EXPECT_EQ(ReadFile(dir_ / "results/summary.html").empty(), false);
}

// Annotations of the step, after the error line: the run's error, then one per gate failure,
// their texts in the runner's escapes ("%", CR and LF; ":" and "," in a property); a warning
// for a skipped comment; none for a run that passes.
TEST_F(Actions, AnnotationsNameTheErrorAndEachGateFailure) {
  summary_ = R"({"scores":{"a%b\r\nc":{"score":0.1},"acc":{"score":0.2},"ok":{"score":0.9}}})";
  const auto failed = run("pull_request", "pull_request.opened", {"TALLYVANE_MIN_SCORE=0.5"});
  EXPECT_EQ(failed.exitStatus, 1);
  const std::string annotations =
      "::error title=tallyvane::quality gate failed: a%25b%0D%0Ac 0.1 is below 0.5; acc 0.2 is "
      "below 0.5\n"
      "::error title=quality gate::a%25b%0D%0Ac 0.1 is below 0.5\n"
      "::error title=quality gate::acc 0.2 is below 0.5\n";
  ASSERT_TRUE(failed.err.ends_with(annotations)) << failed.err;
  EXPECT_TRUE(failed.err.starts_with("tallyvane: error: quality gate failed: a%b")) << failed.err;

  const auto passed = run("pull_request", "pull_request.opened", {"TALLYVANE_MIN_SCORE=0.05"});
  EXPECT_EQ(passed.exitStatus, 0) << passed.err;
  EXPECT_EQ(passed.err, "");

  const auto skipped =
      run("pull_request", "pull_request.opened", {"TALLYVANE_MIN_SCORE=0.05", "GITHUB_TOKEN="});
  EXPECT_EQ(skipped.exitStatus, 0) << skipped.err;
  EXPECT_EQ(skipped.err,
            "::warning title=tallyvane::no github token provided, skipping comment on PR\n");
  // A pull-request event whose pull request cannot be found is one too (a push is not).
  const auto unfound = run("pull_request", "", {"TALLYVANE_MIN_SCORE=0.05"});
  EXPECT_EQ(unfound.exitStatus, 0) << unfound.err;
  EXPECT_EQ(unfound.err,
            "::warning title=tallyvane::github details not provided, skipping comment on PR\n");

  // A secret in an error is masked in its annotation too; outside Actions nothing is added.
  const auto masked =
      run("pull_request", "pull_request.opened", {"TALLYVANE_MIN_SCORE=bt-secret-key=0.5"});
  EXPECT_EQ(masked.exitStatus, 1);
  EXPECT_EQ(masked.err.find("bt-secret-key"), std::string::npos) << masked.err;
  EXPECT_NE(masked.err.find("::error title=quality gate::score [redacted] is not in the summary\n"),
            std::string::npos)
      << masked.err;
  const auto torvel = RunProcess(
      {TALLYVANE_BIN, "--braintrust-experiment-name=e1", script_},
      WithStandIns({"PATH=/usr/bin:/bin", "BRAINTRUST_API_KEY=k", "TALLYVANE_MIN_SCORE=0.5"}),
      dir_.path());
  EXPECT_EQ(torvel.exitStatus, 1);
  EXPECT_EQ(torvel.err.find("::"), std::string::npos) << torvel.err;
}

// Two evaluations of one pull request (a matrix of models) keep a comment each in update
// mode: each key's run edits only the comment with its own marker, the unkeyed run its own.
TEST_F(Actions, EachCommentKeyKeepsItsOwnComment) {
  const int issue = 300;
  const std::string ref = "GITHUB_REF=refs/pull/" + std::to_string(issue) + "/merge";
  const std::int64_t plain = comments_.Seed(issue, "an older unkeyed run\n<!-- tallyvane -->");
  for (int round = 0; round < 2; ++round) {
    for (const char* key : {"gpt-4o", "claude.v2_mini"}) {
      const auto r =
          run("pull_request", "",
              {"TALLYVANE_COMMENT_MODE=update", ref, std::string("TALLYVANE_COMMENT_KEY=") + key});
      EXPECT_EQ(r.exitStatus, 0) << key << ": " << r.err;
    }
  }
  const auto after = comments_.On(issue);
  ASSERT_EQ(after.size(), 3u) << "one comment per key, and the unkeyed one untouched";
  EXPECT_EQ(after[0].id, plain);
  EXPECT_EQ(after[0].body, "an older unkeyed run\n<!-- tallyvane -->");
  EXPECT_EQ(after[1].body, ExampleFragment() + "\n<!-- tallyvane:gpt-4o -->");
  EXPECT_EQ(after[2].body, ExampleFragment() + "\n<!-- tallyvane:claude.v2_mini -->");
  int patches = 0;
  for (const auto& request : github_.requests()) patches += request.method == "PATCH" ? 1 : 0;
  EXPECT_EQ(patches, 2) << "the second round edits the two keyed comments";

  // A key outside the rule fails before the command runs.
  const auto bad = run("pull_request", "", {ref, "TALLYVANE_COMMENT_KEY=gpt 4o"});
  EXPECT_EQ(bad.exitStatus, 1);
  EXPECT_EQ(bad.err, FailureOutput("TALLYVANE_COMMENT_KEY must be 1 to 64 letters, digits, "
                                   "\".\", \"_\" or \"-\", not \"gpt 4o\""));
}

// 3000 scores render to several hundred kilobytes: the comment is shortened to what GitHub
// takes, in either mode, and summary.html still holds every score.
TEST_F(Actions, LargeSummaryIsPostedOnceWithinGitHubsLimit) {
  std::string scores;
  for (int i = 0; i < 3000; ++i) {
    // "score_2999" takes ten characters and a terminating null, so 16 bytes are enough for the
    // keys made here.
    char key[16];
    std::snprintf(key, sizeof key, "score_%04d", i);
    if (!scores.empty()) scores += ',';
    // The score 0.8125 is below the 0.9 gate of the last case and has no effect while the gate is
    // empty.
    scores += std::string("\"") + key + R"(":{"name":")" + key +
              R"(","score":0.8125,"diff":-0.0625,"improvements":12,"regressions":3})";
  }
  summary_ = R"({"project_name":"demo","experiment_name":"e1","scores":{)" + scores + "}}";
  std::size_t largest = 0;
  int issue = 300;
  struct Case {
    const char* mode;
    const char* gate;  // TALLYVANE_MIN_SCORE; 0.9 fails every one of the 3000 scores
    int exitStatus;
    // What must survive the shortening at the end of the body. Update mode needs its marker there,
    // or the next run would not find the comment.
    const char* ending;
  } cases[] = {
      {"new", "", 0, "</details>"},
      {"update", "", 0, "</details>\n<!-- tallyvane -->"},
      {"update", "0.9", 1, "</p>\n<!-- tallyvane -->"},
  };
  for (const auto& c : cases) {
    // A fresh pull request for each case, so the single stored comment can only come from this
    // run.
    ++issue;
    const std::string name = std::string(c.mode) + (*c.gate ? " with a failing gate" : "");
    const std::size_t before = github_.requests().size();
    const auto r = run("pull_request", "",
                       {std::string("TALLYVANE_COMMENT_MODE=") + c.mode,
                        std::string("TALLYVANE_MIN_SCORE=") + c.gate,
                        "GITHUB_REF=refs/pull/" + std::to_string(issue) + "/merge"});
    EXPECT_EQ(r.exitStatus, c.exitStatus) << name << ": " << r.err;
    // A failing gate changes the exit status and the error, but the comment is still posted, as
    // the checks below require in all three cases.
    if (c.exitStatus != 0) {
      EXPECT_TRUE(r.err.starts_with("tallyvane: error: quality gate failed: ")) << r.err;
    }
    const auto gh = github_.requests();
    int posts = 0;
    // Counts only this run's POST requests. Exactly one means that the body was accepted without a
    // second, shorter attempt.
    for (std::size_t i = before; i < gh.size(); ++i) posts += gh[i].method == "POST" ? 1 : 0;
    EXPECT_EQ(posts, 1) << name;
    const auto stored = comments_.On(issue);
    ASSERT_EQ(stored.size(), 1u) << name << ": the strict stand-in took it";
    const std::string& body = stored[0].body;
    largest = std::max(largest, codePoints(body));
    std::printf("comment body, %s: %zu code points\n", name.c_str(), codePoints(body));
    EXPECT_LE(codePoints(body), 65536u) << name;
    // The lower bound guards against cutting too much: the body must have between 64537 and 65536
    // code points.
    EXPECT_GT(codePoints(body), 65536u - 1000) << name << ": as close to the limit as it goes";
    EXPECT_NE(body.find("summary.html"), std::string::npos) << name << ": says where the rest is";
    EXPECT_TRUE(body.ends_with(c.ending)) << name;

    const std::string page = ReadFile(dir_ / "results/summary.html");
    std::size_t ids = 0;
    // Moving one past each match makes the next search find the following score; without it the
    // loop would find the same one forever.
    for (std::size_t at = 0; (at = page.find("id=\"score_", at)) != std::string::npos; ++at) ++ids;
    EXPECT_EQ(ids, 3000u) << name << ": the page holds every score";
    EXPECT_NE(page.find("id=\"score_2999\""), std::string::npos);
  }
  RecordProperty("largest_comment_code_points", static_cast<int>(largest));
  std::printf("largest comment body: %zu code points\n", largest);
}

TEST_F(Actions, BadCommentModeFailsBeforeTheCommandRuns) {
  for (const char* value : {"sticky", "UPDATE", " new"}) {
    const auto r = run("pull_request", "pull_request.opened",
                       {std::string("TALLYVANE_COMMENT_MODE=") + value});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, FailureOutput(std::string("TALLYVANE_COMMENT_MODE must be \"new\" or "
                                               "\"update\", not \"") +
                                   value + "\""));
    EXPECT_EQ(r.out, "") << "not even the executing record";
  }
  struct stat st;
  EXPECT_NE(::stat((dir_ / "name.txt").c_str(), &st), 0) << "the command never ran";
  EXPECT_TRUE(braintrust_.requests().empty());
  EXPECT_TRUE(github_.requests().empty());
}

}  // namespace
}  // namespace tallyvane::testing
