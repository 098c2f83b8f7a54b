// The whole run in a GitLab merge-request pipeline, through the real binary: the strict loopback
// GitLab at the address CI_API_V4_URL names, Braintrust at the one BRAINTRUST_API_URL names, and
// a real evaluation command.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/loopback_run.h"
#include "standins/gitlab.h"
#include "standins/golden.h"
#include "standins/standin.h"

namespace tallyvane::testing {
namespace {

// Each token belongs to one user: SetUp() ties kToken to kBot and kOtherToken to kDana, so the
// author GitLab records on a note tells which credential a run used.
constexpr char kToken[] = "glpat-bot-4711-secret";
constexpr char kOtherToken[] = "glpat-dana-secret";
constexpr char kMarker[] = "<!-- tallyvane -->";
constexpr std::int64_t kBot = 4242, kDana = 17, kProject = 4711;
// Both records end with the closing brace, so a match also shows that msg is the last field of the
// JSON line.
constexpr char kNoToken[] =
    R"("msg":"no gitlab token provided, skipping comment on merge request"})";
constexpr char kNoDetails[] =
    R"("msg":"gitlab merge request details not provided, skipping comment on merge request"})";

// Counts UTF-8 code points, not bytes: a continuation byte has the form 10xxxxxx and adds nothing.
// The three bytes E2 80 A6 of an ellipsis count as 1, since only E2 passes the test. An empty
// string gives 0.
std::size_t codePoints(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

class GitLabRun : public LoopbackRun {
 protected:
  // The order matters: routes and data first, then Start() on the GitLab server, and env_ last,
  // because api() puts the server's address into CI_API_V4_URL.
  void SetUp() override {
    auto& bt = braintrust_.server();
    // The lookup finds only the name held in experiment_, and any other name gets an empty list.
    // The handler reads the field on each request, so a test can change it after SetUp() and
    // before a run.
    bt.Get("/v1/experiment", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.get_param_value("experiment_name");
      res.set_content(name != experiment_
                          ? R"({"objects":[]})"
                          : R"({"objects":[{"id":"exp-1","name":")" + name + R"("}]})",
                      "application/json");
    });
    // summary_ is also read per request, which lets a test swap in another summary before it calls
    // run().
    bt.Get(R"(/v1/experiment/([^/]*)/summarize)",
           [this](const httplib::Request&, httplib::Response& res) {
             res.set_content(summary_, "application/json");
           });
    gitlab_.Configure([this] { return api(); });
    gitlab_.AddUser({kBot, "project_4711_bot_5e1f", "evals bot", true});
    gitlab_.AddUser({kDana, "dana", "Dana Whitfield"});
    gitlab_.AddToken(kToken, kBot);
    gitlab_.AddToken(kOtherToken, kDana);
    gitlab_.AddProject(kProject, "acme/support-bot");
    // The tests share out these numbers so that their notes don't mix: 7 and 8 for plain posts, 11
    // to 17 for the update cases, 31 and 32 for the large summary, 40 for the keyed notes. Number
    // 99 has to stay absent for the 404 case.
    for (int iid = 1; iid <= 40; ++iid) gitlab_.AddMergeRequest(kProject, iid, "MR", kDana);
    gitlab_.Install(gitlabServer_.server(), "/api/v4");
    gitlabServer_.Start();
    StartStandIns();

    // The "/" binds tighter than the "+", so the newline is joined to the path first and then ends
    // the echo line of the script. The script leaves the experiment name it was given in name.txt,
    // which also serves as proof that the command ran.
    WriteFile(script_, "#!/bin/sh\necho \"$BRAINTRUST_EXPERIMENT_NAME\" > " + dir_ / "name.txt\n",
              0755);
    // These are the settings of a complete merge-request pipeline, on which a run succeeds. Tests
    // override single entries through run() and leave this list alone.
    env_ = {"PATH=/usr/bin:/bin",     "BRAINTRUST_API_KEY=bt-secret-key",
            "GITLAB_CI=true",         std::string("GITLAB_TOKEN=") + kToken,
            "CI_API_V4_URL=" + api(), "CI_MERGE_REQUEST_PROJECT_ID=4711",
            "CI_MERGE_REQUEST_IID=7", "CI_PIPELINE_ID=1234",
            "CI_JOB_ID=5678"};
  }

  std::string api() const { return gitlabServer_.url() + "/api/v4"; }
  std::string mr(int iid) const {
    return "/api/v4/projects/4711/merge_requests/" + std::to_string(iid);
  }

  // A run with `extraEnv` in front (the first entry of a name wins).
  ProcessResult run(std::vector<std::string> extraEnv = {}, bool named = true) {
    // An entry with an empty value, such as "GITLAB_TOKEN=", therefore hides the one in env_,
    // which is how tests take a setting away.
    std::vector<std::string> env = extraEnv;
    env.insert(env.end(), env_.begin(), env_.end());
    std::vector<std::string> argv = {TALLYVANE_BIN};
    // Without the flag the tool has to work out the experiment name from the pipeline's variables.
    if (named) argv.push_back("--braintrust-experiment-name=e1");
    argv.push_back(script_);
    auto r = RunProcess(argv, WithStandIns(env), dir_.path());
    // Every run made through this helper also checks that no known credential reaches stdout or
    // stderr. A test that brings in another token must look for that one itself.
    for (const char* secret : {kToken, kOtherToken, "bt-secret-key"}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
    return r;
  }

  // The requests GitLab got since `from`, as "METHOD target".
  std::vector<std::string> targets(std::size_t from = 0) const {
    // The log grows over the whole test, so callers note its size before a run and pass it as
    // `from` to see that run's requests alone. A `from` at the end of the log gives an empty list.
    std::vector<std::string> out;
    const auto log = gitlab_.Log();
    for (std::size_t i = from; i < log.size(); ++i)
      out.push_back(log[i].method + " " + log[i].target);
    return out;
  }

  StandIn gitlabServer_;
  GitLab gitlab_;
  std::vector<std::string> env_;
  // Matches the name run() passes by default. A test with another name must set this field first,
  // or the lookup finds nothing.
  std::string experiment_ = "e1";
  std::string summary_ = std::string(kExampleSummary);
};

TEST_F(GitLabRun, NewModePostsOnTheMergeRequest) {
  const auto r = run();
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // With no comment mode set, the run confirms the merge request and posts. It neither asks for
  // the user nor lists notes, as update mode does.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + mr(7), "POST " + mr(7) + "/notes"}));
  const auto log = gitlab_.Log();
  EXPECT_EQ(log[1].status, 201);
  EXPECT_EQ(log[1].Header("Content-Type"), "application/json");
  // The log holds a mask in place of the token, so this shows that the header was sent; the author
  // check on the note below shows whose token it was.
  EXPECT_EQ(log[1].Header("PRIVATE-TOKEN"), "<redacted>");
  const auto notes = gitlab_.On(kProject, 7);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].body, ExampleFragment());
  EXPECT_EQ(notes[0].authorID, kBot);
  EXPECT_EQ(ReadFile(dir_ / "results/summary.html"), ExamplePage());
  EXPECT_TRUE(github_.requests().empty());

  // TALLYVANE_PULL_REQUEST names the merge request in place of CI_MERGE_REQUEST_IID.
  const std::size_t before = gitlab_.Log().size();
  // env_ still says 7, so the 8 in both paths shows that this variable wins.
  EXPECT_EQ(run({"TALLYVANE_PULL_REQUEST=8"}).exitStatus, 0);
  EXPECT_EQ(targets(before),
            (std::vector<std::string>{"GET " + mr(8), "POST " + mr(8) + "/notes"}));
  EXPECT_EQ(gitlab_.On(kProject, 8).size(), 1u);

  // An address written with a trailing "/" reaches the same paths.
  const std::size_t then = gitlab_.Log().size();
  // Joined without care, the address would give "/api/v4//projects". The run posts a further note
  // on merge request 7, because new mode doesn't look for an earlier one.
  EXPECT_EQ(run({"CI_API_V4_URL=" + api() + "/"}).exitStatus, 0);
  EXPECT_EQ(targets(then), (std::vector<std::string>{"GET " + mr(7), "POST " + mr(7) + "/notes"}));
}

TEST_F(GitLabRun, DefaultNameComesFromPipelineAndJob) {
  experiment_ = "a2842d5a2d022eab834b58eda3c4e2b9";  // md5 of "1234_5678"
  const auto r = run({}, /*named=*/false);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // The command must get the same name as the lookup; the newline comes from echo.
  EXPECT_EQ(ReadFile(dir_ / "name.txt"), experiment_ + "\n");
  // TORVEL ids keep their rule here too.
  experiment_ = "ecc846c7ffca3a0389b57b2c287e5390";  // md5 of "p1_w1"
  // The GitLab ids 1234 and 5678 are still set in env_, so the digest of "p1_w1" shows that the
  // TORVEL ids take precedence over them.
  EXPECT_EQ(run({"TORVEL_PIPELINE_ID=p1", "TORVEL_WORKFLOW_ID=w1"}, false).exitStatus, 0);
  EXPECT_EQ(ReadFile(dir_ / "name.txt"), experiment_ + "\n");
}

// Two evaluations of one merge request keep a note each in update mode: each key's run edits
// only the note that ends with its own marker.
TEST_F(GitLabRun, EachCommentKeyKeepsItsOwnNote) {
  const int iid = 40;
  // This note is by the same author and ends with the plain marker. A keyed run that matched on
  // the author or on the start of the marker alone would overwrite it.
  const std::int64_t plain = gitlab_.Seed(kProject, iid, kBot, std::string("unkeyed\n") + kMarker);
  // The first round posts one note per key and the second finds both again: 1 seeded + 2 posted =
  // 3 notes after four runs.
  for (int round = 0; round < 2; ++round) {
    for (const char* key : {"gpt-4o", "claude.v2_mini"}) {
      const auto r =
          run({"TALLYVANE_COMMENT_MODE=update", "CI_MERGE_REQUEST_IID=" + std::to_string(iid),
               std::string("TALLYVANE_COMMENT_KEY=") + key});
      EXPECT_EQ(r.exitStatus, 0) << key << ": " << r.err;
    }
  }
  const auto after = gitlab_.On(kProject, iid);
  ASSERT_EQ(after.size(), 3u) << "one note per key, and the unkeyed one untouched";
  // Notes come back oldest first: the seeded one, then the two keys in the order of the first
  // round.
  EXPECT_EQ(after[0].id, plain);
  EXPECT_EQ(after[0].body, std::string("unkeyed\n") + kMarker);
  EXPECT_EQ(after[1].body, ExampleFragment() + "\n<!-- tallyvane:gpt-4o -->");
  EXPECT_EQ(after[2].body, ExampleFragment() + "\n<!-- tallyvane:claude.v2_mini -->");
  int puts = 0;
  for (const std::string& sent : targets(0)) puts += sent.starts_with("PUT ") ? 1 : 0;
  EXPECT_EQ(puts, 2) << "the second round edits the two keyed notes";
}

TEST_F(GitLabRun, UpdateModeEditsOnlyItsOwnMarkedNote) {
  gitlab_.SetPageLimit(3);
  // `body` is what a run writes and `marked` is what it may replace. Both end with the marker but
  // differ in text, so comparing with `body` tells an edited note from one left alone.
  const std::string body = ExampleFragment() + "\n" + kMarker;
  const std::string marked = std::string("an older run\n") + kMarker;
  struct Seeded {
    std::int64_t author;
    bool marked, system;
  };
  // Only kOurs meets every condition for an edit: written by the token's user, marked, and not a
  // system note. Each of the others, kReview apart, fails exactly one of them.
  constexpr Seeded kReview{kDana, false, false}, kOurs{kBot, true, false},
      kSystem{kBot, true, true}, kTheirs{kDana, true, false}, kOursUnmarked{kBot, false, false};
  struct Case {
    const char* name;
    std::vector<Seeded> notes;  // oldest first
    int edited;                 // index of the note edited, -1 for a new one
    // List requests expected at 3 notes a page, with one even for an empty list: 0 or 2 notes take
    // 1, 4 take 2 and 7 take 3. In the 7-note case the match is on page 2, yet page 3 is still
    // read, because a later note of ours would count instead.
    int pages;
  } cases[] = {
      {"no note yet", {}, -1, 1},
      {"one marked note of ours", {kReview, kOurs}, 1, 1},
      {"the last of ours counts", {kOurs, kReview, kOurs, kTheirs}, 2, 2},
      {"only on page 2 of 3", {kReview, kReview, kReview, kReview, kOurs, kReview, kReview}, 4, 3},
      {"a marked system note is never edited", {kSystem}, -1, 1},
      {"a marked note of another author is never edited", {kTheirs}, -1, 1},
      {"ours without the marker line", {kOursUnmarked}, -1, 1},
  };
  int iid = 10;
  for (const auto& c : cases) {
    // Each case gets a merge request of its own, from 11 on, so no notes carry over.
    ++iid;
    std::vector<std::int64_t> ids;
    for (const Seeded& s : c.notes) {
      ids.push_back(
          gitlab_.Seed(kProject, iid, s.author, s.marked ? marked : "a review", s.system));
    }
    const std::size_t before = gitlab_.Log().size();
    const auto r =
        run({"TALLYVANE_COMMENT_MODE=update", "CI_MERGE_REQUEST_IID=" + std::to_string(iid)});
    EXPECT_EQ(r.exitStatus, 0) << c.name << ": " << r.err;
    const auto sent = targets(before);
    // The 3 fixed requests are the merge request, the user and the final write; the list pages
    // come between the second and the last. With 7 notes that makes 6.
    ASSERT_EQ(sent.size(), 3u + static_cast<std::size_t>(c.pages)) << c.name;
    EXPECT_EQ(sent[0], "GET " + mr(iid));
    EXPECT_EQ(sent[1], "GET /api/v4/user");
    // Ascending order by creation is what makes the last match the newest one.
    EXPECT_EQ(sent[2], "GET " + mr(iid) + "/notes?per_page=100&sort=asc&order_by=created_at");
    const auto after = gitlab_.On(kProject, iid);
    if (c.edited < 0) {
      EXPECT_EQ(sent.back(), "POST " + mr(iid) + "/notes") << c.name;
      ASSERT_EQ(after.size(), c.notes.size() + 1) << c.name;
      EXPECT_EQ(after.back().body, body);
    } else {
      // Seeded ids are kept in list order, so the index in the case gives the id that must appear
      // in the PUT path.
      const std::int64_t id = ids[static_cast<std::size_t>(c.edited)];
      EXPECT_EQ(sent.back(), "PUT " + mr(iid) + "/notes/" + std::to_string(id)) << c.name;
      ASSERT_EQ(after.size(), c.notes.size()) << c.name;
      for (std::size_t i = 0; i < after.size(); ++i) {
        // Checks both directions at once: the chosen note holds the new text and no other note
        // does.
        EXPECT_EQ(after[i].body == body, static_cast<int>(i) == c.edited) << c.name << " " << i;
      }
    }
    EXPECT_EQ(gitlab_.Log().back().status, c.edited < 0 ? 201 : 200) << c.name;
  }
  // A second run on the first merge request edits the note the first run posted.
  EXPECT_EQ(run({"TALLYVANE_COMMENT_MODE=update", "CI_MERGE_REQUEST_IID=11"}).exitStatus, 0);
  EXPECT_EQ(gitlab_.On(kProject, 11).size(), 1u);
  EXPECT_EQ(gitlab_.Log().back().method, "PUT");
}

// 3000 scores render to more than a megabyte: the note is shortened to what GitLab takes (15
// times what GitHub does), in either mode, and summary.html still holds every score.
TEST_F(GitLabRun, LargeSummaryFitsWithinGitLabsLimit) {
  std::string scores;
  for (int i = 0; i < 3000; ++i) {
    // Ten characters and the terminating zero fit in 16 bytes. Four digits cover 0000 to 2999.
    char key[16];
    std::snprintf(key, sizeof key, "score_%04d", i);
    if (!scores.empty()) scores += ',';
    scores += std::string("\"") + key + R"(":{"name":")" + key +
              R"(","score":0.8125,"diff":-0.0625,"improvements":12,"regressions":3})";
  }
  summary_ = R"({"project_name":"demo","experiment_name":"e1","scores":{)" + scores + "}}";
  int iid = 30;
  for (const char* mode : {"new", "update"}) {
    ++iid;
    const auto r = run({std::string("TALLYVANE_COMMENT_MODE=") + mode,
                        "CI_MERGE_REQUEST_IID=" + std::to_string(iid)});
    EXPECT_EQ(r.exitStatus, 0) << mode << ": " << r.err;
    const auto stored = gitlab_.On(kProject, iid);
    ASSERT_EQ(stored.size(), 1u) << mode << ": the strict stand-in took it";
    const std::string& body = stored[0].body;
    std::printf("note body, %s: %zu code points\n", mode, codePoints(body));
    // The limit is counted in code points, so a body with multi-byte characters may hold more
    // bytes than this.
    EXPECT_LE(codePoints(body), GitLab::kMaxBody) << mode;
    // The lower bound keeps the shortening from cutting far more than needed, for instance down to
    // GitHub's smaller limit.
    EXPECT_GT(codePoints(body), GitLab::kMaxBody - 1000) << mode << ": as close as it goes";
    EXPECT_NE(body.find("summary.html"), std::string::npos) << mode << ": says where the rest is";
    // The cut must leave the HTML closed, and in update mode the marker must survive as the last
    // line, or the next run would not find the note and would post another.
    EXPECT_TRUE(body.ends_with(std::string(mode) == "new" ? "</details>"
                                                          : "</details>\n<!-- tallyvane -->"))
        << mode;
    // Number 2999 is the last score generated, so finding it shows that the page wasn't cut along
    // with the note.
    EXPECT_NE(ReadFile(dir_ / "results/summary.html").find("id=\"score_2999\""), std::string::npos);
  }
}

// Missing or malformed details count as "nothing to comment on": the run still succeeds, writes
// its page and logs one record.
TEST_F(GitLabRun, MissingTokenOrMergeRequestSkipsWithItsRecord) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* record;
  } cases[] = {
      {"no token", {"GITLAB_TOKEN="}, kNoToken},
      {"no token, no merge request either", {"GITLAB_TOKEN=", "CI_MERGE_REQUEST_IID="}, kNoToken},
      {"branch pipeline", {"CI_MERGE_REQUEST_IID=", "CI_MERGE_REQUEST_PROJECT_ID="}, kNoDetails},
      {"malformed iid", {"CI_MERGE_REQUEST_IID=7a"}, kNoDetails},
      {"iid 0", {"CI_MERGE_REQUEST_IID=0"}, kNoDetails},
      {"malformed project", {"CI_MERGE_REQUEST_PROJECT_ID=acme/bot"}, kNoDetails},
      {"no API address", {"CI_API_V4_URL="}, kNoDetails},
  };
  for (const auto& c : cases) {
    const auto r = run(c.env);
    EXPECT_EQ(r.exitStatus, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_NE(r.out.find(c.record), std::string::npos) << c.name << ": " << r.out;
    // The first and last occurrence are the same only if the word appears once; the check above
    // has already ruled out that it is absent.
    EXPECT_EQ(r.out.find("skipping"), r.out.rfind("skipping")) << c.name << ": one record";
    EXPECT_EQ(ReadFile(dir_ / "results/summary.html"), ExamplePage());
  }
  // Checked once after the loop: none of the cases may send GitLab even a single request.
  EXPECT_TRUE(gitlab_.Log().empty());
}

// An explicit TALLYVANE_PULL_REQUEST of 0 is an error, while CI_MERGE_REQUEST_IID=0 in the test
// above only skips the comment. Plain http is refused here because the host isn't loopback; the
// fixture's own address passes.
TEST_F(GitLabRun, BadSettingsFailBeforeTheCommandRuns) {
  struct Case {
    std::string env, err;
  } cases[] = {
      {"CI_API_V4_URL=ftp://gitlab.example.com/api/v4",
       R"x(CI_API_V4_URL must start with https:// (or http:// for a loopback host), not "ftp://gitlab.example.com/api/v4")x"},
      {"CI_API_V4_URL=http://gitlab.example.com/api/v4",
       R"x(CI_API_V4_URL must start with https:// (or http:// for a loopback host), not "http://gitlab.example.com/api/v4")x"},
      {"TALLYVANE_PULL_REQUEST=!7",
       R"(TALLYVANE_PULL_REQUEST must be a pull-request number, not "!7")"},
      {"TALLYVANE_PULL_REQUEST=0",
       R"(TALLYVANE_PULL_REQUEST must be a pull-request number, not "0")"},
  };
  for (const auto& c : cases) {
    const auto r = run({c.env});
    EXPECT_EQ(r.exitStatus, 1) << c.env;
    EXPECT_EQ(r.err, "tallyvane: error: " + c.err + "\n");
    EXPECT_EQ(r.out, "") << "not even the executing record";
  }
  struct stat st;
  // The script creates name.txt whenever it runs, and all cases share the directory, so one look
  // after the loop covers them all.
  EXPECT_NE(::stat((dir_ / "name.txt").c_str(), &st), 0) << "the command never ran";
  EXPECT_TRUE(braintrust_.requests().empty());
  EXPECT_TRUE(gitlab_.Log().empty());
}

// Unlike missing settings, a refusal by GitLab fails the run. The three cases use a token, a merge
// request and a project that SetUp() never added.
TEST_F(GitLabRun, RefusalsGiveGitLabsTexts) {
  const std::string base = api();
  struct Case {
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {{"GITLAB_TOKEN=glpat-wrong-token-value"},
       "GET " + base + "/projects/4711/merge_requests/7: 401 Unauthorized"},
      {{"CI_MERGE_REQUEST_IID=99"},
       "GET " + base + "/projects/4711/merge_requests/99: 404 Not found"},
      {{"CI_MERGE_REQUEST_PROJECT_ID=5"},
       "GET " + base + "/projects/5/merge_requests/7: 404 Project Not Found"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.env);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "tallyvane: error: " + c.err + "\n");
    EXPECT_EQ(ReadFile(dir_ / "results/summary.html"), ExamplePage()) << "the page comes first";
    // run() looks only for the fixture's own credentials, so the wrong token is searched for here.
    EXPECT_EQ(r.out.find("glpat-wrong-token-value"), std::string::npos);
    EXPECT_EQ(r.err.find("glpat-wrong-token-value"), std::string::npos);
  }
}

// Answers GitLab never gives on purpose, from a scripted server: each route answers as told.
TEST_F(GitLabRun, OddAnswersGiveTheirTexts) {
  StandIn odd;
  // The handlers capture these variables by reference, so each case changes the answers by
  // assigning them before its run.
  std::string notes = GitLab::kTooLong;
  int notesStatus = 400;
  std::string list = "[]", link;
  odd.server().Get(R"(/api/v4/projects/4711/merge_requests/7)",
                   [](const httplib::Request&, httplib::Response& res) {
                     res.set_content(R"({"iid":7})", "application/json");
                   });
  odd.server().Get("/api/v4/user", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":4242})", "application/json");
  });
  odd.server().Get(R"(/api/v4/projects/4711/merge_requests/7/notes)",
                   [&](const httplib::Request&, httplib::Response& res) {
                     if (!link.empty()) res.set_header("Link", link);
                     res.set_content(list, "application/json");
                   });
  odd.server().Post(R"(/api/v4/projects/4711/merge_requests/7/notes)",
                    [&](const httplib::Request&, httplib::Response& res) {
                      res.status = notesStatus;
                      res.set_content(notes, "application/json");
                    });
  odd.Start();
  const std::string api = odd.url() + "/api/v4";
  const std::string url = api + "/projects/4711/merge_requests/7/notes";
  const std::string listURL = url + "?per_page=100&sort=asc&order_by=created_at";
  // `status` and `answer` are for the POST, `list` and `link` for the notes list. New mode never
  // asks for the list, and both update cases fail on it before any POST, so their 201 isn't
  // reached.
  struct Case {
    const char* mode;
    int status;
    std::string answer, list, link, err;
  } cases[] = {
      {"new", 400, notes, "[]", "",
       "POST " + url + R"json(: 400 {"note":["is too long (maximum is 1000000 characters)"]})json"},
      {"new", 400, R"({"error":"body is missing"})", "[]", "",
       "POST " + url + ": 400 body is missing"},
      {"new", 500, "<html>oops</html>", "[]", "", "POST " + url + ": 500"},
      {"new", 403, std::string(R"({"message":"token )") + kToken + R"( is not allowed"})", "[]", "",
       "POST " + url + ": 403 token [redacted] is not allowed"},
      {"new", 201, "created", "[]", "",
       "invalid character 'c' looking for beginning of value at offset 0"},
      {"update", 201, "{}", "[]", "<https://elsewhere.example/api/v4/notes?page=2>; rel=\"next\"",
       "GET " + listURL +
           ": the next page https://elsewhere.example/api/v4/notes?page=2 is not below " + api},
      {"update", 201, "{}", R"({"id":1})", "", "json: cannot unmarshal object into the note list"},
  };
  for (const auto& c : cases) {
    notesStatus = c.status;
    notes = c.answer;
    list = c.list;
    link = c.link;
    // Put in front, this address sends the run to `odd` in place of the fixture's GitLab.
    const auto r = run({"CI_API_V4_URL=" + api, std::string("TALLYVANE_COMMENT_MODE=") + c.mode});
    EXPECT_EQ(r.exitStatus, 1) << c.err;
    EXPECT_EQ(r.err, "tallyvane: error: " + c.err + "\n");
  }
}

}  // namespace
}  // namespace tallyvane::testing
