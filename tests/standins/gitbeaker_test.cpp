// The loopback GitLab against a real client: @gitbeaker/rest (pinned in tests/npm, installed by
// scripts/bootstrap) creates, lists and edits notes through it, and what the stand-in logged
// shows the paths, methods and bodies GitLab's best-known JavaScript client sends.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standins/gitlab.h"
#include "standins/standin.h"
#include "support/json.h"

namespace tallyvane::testing {
namespace {

constexpr std::int64_t kBot = 4242, kAda = 17, kProject = 4711;

// Tries the PATH entries from left to right and returns the first node that access reports as
// executable. With "/opt/bin:/usr/bin" that is /opt/bin/node, then /usr/bin/node; without PATH it
// searches /usr/bin and /bin.
std::optional<std::string> findNode() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/node";
    // The last entry has no colon after it; the empty view then ends the loop.
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A missing key gives a null value and not a null pointer, so lookups can be nested and an absent
// field fails its comparison without a crash.
const json::Value& member(const json::Value& object, std::string_view key) {
  // Static, because the reference handed back must outlive the call.
  static const json::Value kNull;
  const json::Value* found = object.Find(key);
  return found != nullptr ? *found : kNull;
}

// Keeps the order of the array, as the listing is compared with the store element by element.
std::vector<std::int64_t> ids(const json::Value& array) {
  std::vector<std::int64_t> out;
  for (const json::Value& v : array.items) out.push_back(static_cast<std::int64_t>(v.number));
  return out;
}

// The note text of a logged request body, which must be a JSON object of "body" alone.
std::optional<std::string> sentBody(const GitLab::Logged& entry) {
  // An empty optional equals no string, so a body of the wrong shape fails the caller's EXPECT_EQ
  // without a check of its own.
  const auto parsed = json::Parse(entry.body);
  if (!parsed || !parsed->IsObject() || parsed->members.size() != 1 ||
      parsed->members[0].first != "body" || !parsed->members[0].second.IsString()) {
    return std::nullopt;
  }
  return parsed->members[0].second.text;
}

TEST(GitbeakerTest, CreatesListsAndEditsNotesAsGitLabExpects) {
  const auto node = findNode();
  if (!node) GTEST_SKIP() << "node is not installed";
  const std::string modules = std::string(TALLYVANE_NPM_TOOLS) + "/node_modules";
  struct stat st;
  if (::stat((modules + "/@gitbeaker/rest/package.json").c_str(), &st) != 0) {
    GTEST_SKIP() << "@gitbeaker/rest is not installed in " << modules << "; run scripts/bootstrap";
  }

  StandIn server;
  GitLab gitlab;
  gitlab.Configure([&server] { return server.url() + "/api/v4"; });
  gitlab.Install(server.server(), "/api/v4");
  gitlab.AddUser({kBot, "project_4711_bot_1f2e", "evals bot", true});
  gitlab.AddUser({kAda, "ada", "Ada Lovelace"});
  gitlab.AddToken("glpat-bot-secret", kBot);
  gitlab.AddProject(kProject, "evals/rerank");
  gitlab.AddMergeRequest(kProject, 7, "Rerank passages", kAda);
  // This note is Ada's while the token belongs to the bot, so the script's attempt to edit it must
  // be answered with 403 and leave the text alone.
  const std::int64_t foreign = gitlab.Seed(kProject, 7, kAda, "Looks good");
  const std::int64_t system = gitlab.Seed(kProject, 7, kAda, "added 1 commit", true);
  gitlab.Seed(kProject, 7, kBot, "score 0.91\n<!-- tallyvane -->");
  gitlab.Seed(kProject, 7, kAda, "one more thing");
  gitlab.SetPageLimit(2);  // five notes with the new one: three pages
  server.Start();

  // Both texts hold what is easily damaged between environment, JSON and HTTP: line breaks, double
  // quotes and characters outside ASCII. The emoji in the edited text is a surrogate pair in
  // JavaScript and four bytes in UTF-8.
  const std::string body =
      "<details><summary>Scores \u2713</summary>\n\n| a | \"b\" |\n</details>\n<!-- tallyvane -->";
  const std::string edited = "edited \U0001F600\n<!-- tallyvane -->";
  // Node searches the node_modules directories above the script; NODE_PATH adds the one the
  // packages were installed in.
  const ProcessResult run =
      RunProcess({*node, std::string(TALLYVANE_SOURCE_DIR) + "/tests/standins/gitbeaker.cjs"},
                 {"NODE_PATH=" + modules, "STANDIN_HOST=" + server.url(),
                  "STANDIN_TOKEN=glpat-bot-secret", "STANDIN_PROJECT=4711",
                  "STANDIN_PROJECT_PATH=evals/rerank", "STANDIN_IID=7", "STANDIN_BODY=" + body,
                  "STANDIN_EDITED=" + edited, "STANDIN_FOREIGN_NOTE=" + std::to_string(foreign)});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const auto out = json::Parse(run.out);
  ASSERT_TRUE(out) << run.out;

  // What the client made of the answers agrees with the store.
  const std::vector<GitLab::Note> notes = gitlab.On(kProject, 7);
  ASSERT_EQ(notes.size(), 5u);
  // Four notes were seeded, so the fifth and last is the one the script created.
  const GitLab::Note& created = notes.back();
  EXPECT_EQ(member(*out, "user").number, kBot);
  EXPECT_EQ(member(member(*out, "mergeRequest"), "iid").number, 7);
  EXPECT_EQ(member(member(*out, "mergeRequest"), "state").text, "opened");
  EXPECT_EQ(member(member(*out, "created"), "body").text, body);
  EXPECT_EQ(member(member(*out, "created"), "author").number, kBot);
  std::vector<std::int64_t> stored;
  for (const GitLab::Note& n : notes) stored.push_back(n.id);
  EXPECT_EQ(ids(member(*out, "listed")), stored);
  EXPECT_EQ(ids(member(*out, "system")), std::vector<std::int64_t>{system});
  EXPECT_EQ(member(member(*out, "edited"), "body").text, edited);
  EXPECT_EQ(created.body, edited);
  EXPECT_EQ(member(member(*out, "refused"), "status").number, 403);
  EXPECT_EQ(member(member(*out, "refused"), "description").text, "403 Forbidden");
  EXPECT_EQ(notes.front().body, "Looks good");

  // The requests, in order, as the client sent them.
  const std::string mr = "/api/v4/projects/4711/merge_requests/7";
  // The same merge request under its project's path, whose slash must travel as %2F to stay within
  // one segment; the client uses the numeric form for its writes.
  const std::string byPath = "/api/v4/projects/evals%2Frerank/merge_requests/7";
  const auto page = [&](int n) {
    return byPath +
           "/notes?id=evals%2Frerank&noteable_id=7&order_by=created_at&page=" + std::to_string(n) +
           "&per_page=2&sort=asc";
  };
  struct Want {
    std::string method, target;
    int status;
  };
  const std::vector<Want> want = {
      {"GET", "/api/v4/user", 200},
      {"GET", byPath, 200},
      {"POST", mr + "/notes", 201},
      {"GET", byPath + "/notes?per_page=100&sort=asc&order_by=created_at", 200},
      {"GET", page(2), 200},
      {"GET", page(3), 200},
      {"PUT", mr + "/notes/" + std::to_string(created.id), 200},
      {"PUT", mr + "/notes/" + std::to_string(foreign), 403},
  };
  const std::vector<GitLab::Logged> log = gitlab.Log();
  // Fatal on purpose: the loop and the fixed indices below would read past the end of a shorter
  // log.
  ASSERT_EQ(log.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(log[i].method, want[i].method) << i;
    EXPECT_EQ(log[i].target, want[i].target) << i;
    EXPECT_EQ(log[i].status, want[i].status) << i;
    // The bearer client for the user, the token header for everything else.
    EXPECT_EQ(log[i].Header(i == 0 ? "Authorization" : "PRIVATE-TOKEN"), "<redacted>") << i;
  }
  // Entries 2, 6 and 7 are the POST and the two PUTs of the want table; the refused edit is logged
  // with its body like the others.
  EXPECT_EQ(sentBody(log[2]), body);
  EXPECT_EQ(sentBody(log[6]), edited);
  EXPECT_EQ(sentBody(log[7]), "not mine");
  for (const std::size_t i : {2u, 6u, 7u}) {
    EXPECT_EQ(log[i].Header("Content-Type"), "application/json") << i;
  }
}

}  // namespace
}  // namespace tallyvane::testing
