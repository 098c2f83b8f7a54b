// The whole run through the real binary, against loopback stand-ins for Braintrust and GitHub
// at the addresses the address variables name, around a real evaluation command.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/loopback_run.h"
#include "standins/golden.h"
#include "standins/standin.h"
#include "support/json.h"

namespace tallyvane::testing {
namespace {

// The comment body as JSON: the fragment with its line feeds and tabs escaped.
std::string jsonBody(const std::string& text) {
  // Only line feeds, tabs, quotes and backslashes are escaped, and other bytes are copied, so the
  // text must hold no other control characters. For example, a"b followed by a line feed becomes
  // a\"b\n between the JSON quotes.
  std::string out = "{\"body\":\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  // The line feed after the closing brace is part of the request body the tests compare byte for
  // byte.
  return out + "\"}\n";
}

// The handlers read the fields below when a request arrives, so a test can change them after
// SetUp, even between two runs. Left alone, they describe a run that succeeds with experiment
// "e1".
class Pipeline : public LoopbackRun {
 protected:
  void SetUp() override {
    auto& bt = braintrust_.server();
    // An unknown name gets status 200 with an empty list, so the tool has to recognise a missing
    // experiment from the body and not from the status.
    bt.Get("/v1/experiment", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.get_param_value("experiment_name");
      if (name != knownExperiment_) {
        res.set_content(R"({"objects":[]})", "application/json");
        return;
      }
      res.set_content(
          R"({"objects":[{"id":"exp-1","base_exp_id":"base-0","name":")" + name + R"("}]})",
          "application/json");
    });
    // The pattern accepts whatever id the tool sends; tests check the id through the recorded
    // requests.
    bt.Get(R"(/v1/experiment/([^/]*)/summarize)",
           [this](const httplib::Request&, httplib::Response& res) {
             res.status = summaryStatus_;
             res.set_content(summaryBody_, "application/json");
           });
    auto& gh = github_.server();
    // The number is echoed from the path: /pulls/7 answers with "number":7.
    gh.Get(R"(/repos/acme/bot/pulls/(\d+))",
           [this](const httplib::Request& req, httplib::Response& res) {
             if (pullStatus_ != 200) {
               res.status = pullStatus_;
               res.set_content(R"({"message":"Not Found","documentation_url":"https://docs"})",
                               "application/json");
               return;
             }
             res.set_content(R"({"number":)" + std::string(req.matches[1]) + R"(,"state":"open"})",
                             "application/json");
           });
    StartStandIns();

    // The script records the name and result location it finds in its environment, as in
    // "e1|out/r", so a test can check what the tool hands to the command.
    WriteFile(script_,
              "#!/bin/sh\n"
              "printf '%s|%s\\n' \"$BRAINTRUST_EXPERIMENT_NAME\" \"$EVALS_RESULT_LOCATION\" > " +
                  dir_ / "child.txt" + "\necho eval output\nexit 0\n",
              0755);
    // Order matters here: tests replace the API key as env_[1] and erase the token as the entry at
    // index 2.
    env_ = {
        "PATH=/usr/bin:/bin",           "BRAINTRUST_API_KEY=bt-secret-key",
        "GITHUB_TOKEN=gh-secret-token", "TORVEL_PROJECT_USERNAME=acme",
        "TORVEL_PROJECT_REPONAME=bot",  "TORVEL_PULL_REQUEST=https://github.com/acme/bot/pull/7"};
  }

  // The environment is built anew on each call, so changes to env_ take effect at the next run.
  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), TALLYVANE_BIN);
    return RunProcess(args, WithStandIns(env_), dir_.path());
  }

  // A prefix ending in a slash, "/v1/experiment/", counts summary requests and leaves out the
  // lookup at "/v1/experiment".
  int countPath(const StandIn& s, const std::string& prefix) {
    int n = 0;
    for (const auto& r : s.requests()) n += r.path.starts_with(prefix) ? 1 : 0;
    return n;
  }

  std::vector<std::string> env_;
  // The one name the lookup finds; a test that runs under a derived name sets it to that name.
  std::string knownExperiment_ = "e1";
  int summaryStatus_ = 200;
  std::string summaryBody_ = std::string(kExampleSummary);
  // A value other than 200 makes the pull request lookup fail with that status.
  int pullStatus_ = 200;
};

TEST_F(Pipeline, HappyPathWritesPageAndPostsFragment) {
  // Options come as separate words here, and "--" ends them before the command.
  const auto r =
      run({"--braintrust-experiment-name", "e1", "--result-location", "out/r", "--", script_});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // One log record (the command's own line goes to the same stream) and nothing else.
  EXPECT_NE(r.out.find("\"msg\":\"executing...\",\"command\":\"" + script_ + "\"}\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("eval output\n"), std::string::npos);
  // Both credentials contain the word "secret", so one search covers the two.
  EXPECT_EQ(r.out.find("secret"), std::string::npos);

  // Name and location were given as options only, so the tool itself must have put them in the
  // command's environment.
  EXPECT_EQ(ReadFile(dir_ / "child.txt"), "e1|out/r\n");
  const std::string page = ReadFile(dir_ / "out/r/summary.html");
  EXPECT_EQ(page, ExamplePage());
  // The fixed size holds the expected page in place too, should ExamplePage() change along with
  // the tool.
  EXPECT_EQ(page.size(), 846u);

  const auto bt = braintrust_.requests();
  // The count is asserted before indexing, and it also rules out extra requests.
  ASSERT_EQ(bt.size(), 2u);
  EXPECT_EQ(bt[0].target, "/v1/experiment?experiment_name=e1");
  EXPECT_EQ(bt[1].target, "/v1/experiment/exp-1/summarize?summarize_scores=true");
  EXPECT_EQ(bt[0].Header("Authorization"), "Bearer bt-secret-key");
  EXPECT_EQ(braintrust_.connections(), 1) << "the summary fetch reuses the lookup's connection";

  const auto gh = github_.requests();
  // The pull request is looked up before the comment is posted to it, and nothing else is sent.
  ASSERT_EQ(gh.size(), 2u);
  EXPECT_EQ(gh[0].method, "GET");
  EXPECT_EQ(gh[0].target, "/repos/acme/bot/pulls/7");
  EXPECT_EQ(gh[1].method, "POST");
  EXPECT_EQ(gh[1].target, "/repos/acme/bot/issues/7/comments");
  EXPECT_EQ(gh[1].Header("Authorization"), "Bearer gh-secret-token");
  EXPECT_EQ(gh[1].body, jsonBody(ExampleFragment()));
  // The posted comment, read back as GitHub reads it, is the 653-byte worked example.
  const auto posted = json::Parse(gh[1].body);
  ASSERT_TRUE(posted && posted->Find("body") != nullptr) << gh[1].body;
  EXPECT_EQ(posted->Find("body")->text.size(), 653u);
}

TEST_F(Pipeline, TheKeyAndTheTokenInsideTheSummaryAreRedactedInPageAndComment) {
  // The key as a key, inside a text, JSON-escaped ("\/" and "\u0073") and in an array; the
  // forge's token as a key and inside a text.
  env_[1] = "BRAINTRUST_API_KEY=sk-live/9f2c";
  summaryBody_ =
      R"({"metadata":{"sk-live\/9f2c":"key used: sk-live/9f2c, again \u0073k-live\/9f2c"},)"
      R"("scores":{"acc":{"score":0.5,"notes":["sk-live\/9f2c","plain"]}},"n":123,)"
      R"("t":{"gh-secret-token":"pushed with gh-secret-token"}})";
  const auto r = run({"--braintrust-experiment-name=e1", script_});
  ASSERT_EQ(r.exitStatus, 0) << r.err;

  const std::string page = ReadFile(dir_ / "results/summary.html");
  const auto gh = github_.requests();
  ASSERT_EQ(gh.size(), 2u);
  const auto posted = json::Parse(gh[1].body);
  ASSERT_TRUE(posted && posted->Find("body") != nullptr) << gh[1].body;
  const std::string comment = posted->Find("body")->text;
  // The raw request body is searched as well as its decoded text. The two halves of the key are
  // looked for separately, since a slash written as \/ in the JSON would hide the whole key from a
  // search.
  for (const std::string* doc : {&page, &comment, &gh[1].body}) {
    EXPECT_EQ(doc->find("sk-live"), std::string::npos) << *doc;
    EXPECT_EQ(doc->find("9f2c"), std::string::npos);
    EXPECT_EQ(doc->find("gh-secret"), std::string::npos) << *doc;
  }
  // The raw body is left out here because its tabs and line feeds are escaped and the expected
  // markup would not match.
  for (const std::string* doc : {&page, &comment}) {
    EXPECT_NE(doc->find("<strong>[redacted]:</strong></span> key used: [redacted], again "
                        "[redacted]</li>"),
              std::string::npos)
        << *doc;
    EXPECT_NE(doc->find("\t<li>[redacted]</li>\n"), std::string::npos);
    // A value that holds no secret comes through unchanged.
    EXPECT_NE(doc->find("<strong>n:</strong></span> 123</li>"), std::string::npos);
    EXPECT_NE(doc->find("<strong>[redacted]:</strong></span> pushed with [redacted]</li>"),
              std::string::npos);
  }
}

TEST_F(Pipeline, WithoutTokenTheFileIsWrittenAndTheRunSucceeds) {
  // The erase relies on the order set in SetUp.
  env_.erase(env_.begin() + 2);  // GITHUB_TOKEN
  env_.push_back("BRAINTRUST_EXPERIMENT_NAME=e1");
  const auto r = run({script_});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // A missing token is reported as a log record on standard output, not as an error.
  EXPECT_NE(r.out.find("\"msg\":\"no github token provided, skipping comment on PR\"}\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(dir_ / "results/summary.html"), ExamplePage());
  // Without a token even the pull request lookup is skipped.
  EXPECT_TRUE(github_.requests().empty());
}

TEST_F(Pipeline, GitHubFailureKeepsTheFileAndFails) {
  pullStatus_ = 404;
  const auto r = run({"--braintrust-experiment-name=e1", script_});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "tallyvane: error: GET " + gitHubAPI() + "repos/acme/bot/pulls/7: 404 Not Found []\n");
  // The page is written before GitHub is contacted, so the failed lookup does not cost the user
  // the result.
  EXPECT_EQ(ReadFile(dir_ / "results/summary.html"), ExamplePage());
  EXPECT_EQ(github_.requests().size(), 1u) << "no comment after a failed fetch";
}

TEST_F(Pipeline, UncreatableResultDirectoryStopsBeforeTheComment) {
  // A regular file in the parent's place stops directory creation whatever the user's rights.
  WriteFile(dir_ / "blocker", "a file, not a directory");
  const auto r = run({"--braintrust-experiment-name=e1", "--result-location=blocker/sub", script_});
  EXPECT_EQ(r.exitStatus, 1);
  // The error names "blocker", the part of the path that is in the way, and not the full
  // "blocker/sub".
  EXPECT_EQ(r.err, "tallyvane: error: mkdir blocker: not a directory\n");
  EXPECT_TRUE(github_.requests().empty());
}

TEST_F(Pipeline, UnknownExperimentWritesNothingAndPostsNothing) {
  const auto r = run({"--braintrust-experiment-name=nope", script_});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "tallyvane: error: no experiment found with name nope\n");
  struct stat st;
  // The result directory is created only once there is a summary to write, so a failed lookup
  // leaves no trace.
  EXPECT_NE(::stat((dir_ / "results").c_str(), &st), 0) << "no result directory";
  EXPECT_EQ(countPath(braintrust_, "/v1/experiment/"), 0);
  EXPECT_TRUE(github_.requests().empty());
}

TEST_F(Pipeline, SummaryFailuresWriteNothingAndPostNothing) {
  // The cases are an HTTP error whose body is quoted in the message, valid JSON of the wrong type,
  // and JSON that is cut short.
  struct Case {
    int status;
    std::string body, err;
  } cases[] = {
      {500, "boom", "request to braintrust failed with status code 500. Error: boom"},
      {200, "[1]", "summary must be a JSON object or null, not array"},
      {200, "{\"scores\":", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    summaryStatus_ = c.status;
    summaryBody_ = c.body;
    const auto r = run({"--braintrust-experiment-name=e1", script_});
    EXPECT_EQ(r.exitStatus, 1) << c.body;
    EXPECT_EQ(r.err, "tallyvane: error: " + c.err + "\n");
    EXPECT_EQ(r.err.find("secret"), std::string::npos);
    struct stat st;
    EXPECT_NE(::stat((dir_ / "results").c_str(), &st), 0) << c.body << ": no result directory";
  }
  // The request list covers the three runs together.
  EXPECT_TRUE(github_.requests().empty());
}

TEST_F(Pipeline, DerivedNameIsUsedForLookupAndTitle) {
  knownExperiment_ = "ecc846c7ffca3a0389b57b2c287e5390";  // md5 of "p1_w1"
  env_.push_back("TORVEL_PIPELINE_ID=p1");
  env_.push_back("TORVEL_WORKFLOW_ID=w1");
  const auto r = run({script_});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // The command gets the derived name, and "./results" as the location when none is given.
  EXPECT_EQ(ReadFile(dir_ / "child.txt"), knownExperiment_ + "|./results\n");
  const auto bt = braintrust_.requests();
  ASSERT_FALSE(bt.empty());
  EXPECT_EQ(bt[0].target, "/v1/experiment?experiment_name=" + knownExperiment_);
  const std::string page = ReadFile(dir_ / "results/summary.html");
  // The title carries the name the lookup used, not the id exp-1.
  EXPECT_NE(page.find("<title>Braintrust Experiment Results: " + knownExperiment_ + "</title>"),
            std::string::npos);
  // The page and the comment are both made from this single fetch.
  EXPECT_EQ(countPath(braintrust_, "/v1/experiment/exp-1/summarize"), 1)
      << "the summary is fetched once for both renderings";
  EXPECT_EQ(r.out.find("\"level\":\"WARN\""), std::string::npos) << r.out;
}

// No name and no ids: every build of this CI would share one experiment, so the run says so.
TEST_F(Pipeline, ANameFromEmptyIdsIsWarnedOf) {
  // With both ids empty only the separator is hashed, so the name is the same for each such build.
  knownExperiment_ = "b14a7b8059d9c055954c92674ce60032";  // md5 of "_"
  const auto r = run({script_});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // The warning is a log record on standard output, and the run still succeeds.
  EXPECT_NE(r.out.find(R"(,"level":"WARN","msg":"BRAINTRUST_EXPERIMENT_NAME is not set and no CI )"
                       R"(run id was found: every build here gets the name )" +
                       knownExperiment_ + "\"}\n"),
            std::string::npos)
      << r.out;
  // A name given, or one id to make it from: no warning.
  for (const char* given : {"BRAINTRUST_EXPERIMENT_NAME=e1", "TORVEL_PIPELINE_ID=p1"}) {
    // Each entry is removed after its run so that the two are tried separately. Neither resulting
    // name is knownExperiment_ at this point, so the lookup finds nothing; that is why only the
    // absence of the warning is checked and not the exit status.
    env_.push_back(given);
    const auto named = run({script_});
    EXPECT_EQ(named.out.find("\"level\":\"WARN\""), std::string::npos) << given << named.out;
    env_.pop_back();
  }
}

TEST_F(Pipeline, FailedCommandContactsNoService) {
  WriteFile(script_, "#!/bin/sh\nexit 3\n", 0755);
  const auto r = run({"--braintrust-experiment-name=e1", script_});
  // The tool exits with 1 whatever the command returned; the command's own 3 appears only in the
  // message.
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "tallyvane: error: failed running command: exit status 3\n");
  // The experiment lookup comes after the command, so a failed command means not even that request
  // is made.
  EXPECT_TRUE(braintrust_.requests().empty());
  EXPECT_TRUE(github_.requests().empty());
}

}  // namespace
}  // namespace tallyvane::testing
