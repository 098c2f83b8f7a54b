// The forge contract: what every forge does with a comment, run against each forge's strict
// loopback stand-in through the real HTTP client. A new comment is posted as given; update mode
// edits only the newest comment of ours that ends with the run's marker line, or posts one; a
// body at the forge's budget is taken and one character more is refused in the forge's words;
// refusals fail the run with the forge's text; a write that a redirect would turn into a GET
// fails with the redirect's status, and one redirected to another host arrives there without
// the row's credential header.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "forge/forge.h"
#include "forge/marker.h"
#include "forge/rows.h"
#include "github/fake_github.h"
#include "github/github.h"
#include "gitlab/gitlab.h"
#include "http/http.h"
#include "standins/gitlab.h"
#include "standins/standin.h"

namespace tallyvane::forge {
namespace {

using testing::Recorded;

// One forge and its stand-in, holding one change request with comments on it.
class Stand {
 public:
  virtual ~Stand() = default;
  virtual const Row& row() const = 0;
  virtual std::unique_ptr<Forge> Open(http::Client& client, std::string_view marker) = 0;
  // A comment on the change request, by the token's own account when `ours`, else by another.
  virtual std::int64_t Seed(const std::string& body, bool ours) = 0;
  // The bodies on the change request, oldest first, with their ids.
  virtual std::vector<std::pair<std::int64_t, std::string>> Stored() const = 0;
  // Every request that arrived, answered, in order.
  virtual std::vector<Recorded> Requests() const = 0;
  // Answers every new comment and every edit with `status` and a Location of `to`.
  virtual void RedirectWrites(int status, const std::string& to) = 0;
  // Makes the change request one the forge does not know; the failure text it gives then.
  virtual std::string LoseChangeRequest() = 0;
  // The address of a new comment, and of the edit of comment `id`.
  virtual std::string PostURL() const = 0;
  virtual std::string EditURL(std::int64_t id) const = 0;
  virtual std::string EditMethod() const = 0;
  // What follows "METHOD URL: " when the forge refuses a body over its limit.
  virtual std::string TooLong() const = 0;
};

class GitHubStand final : public Stand {
 public:
  GitHubStand() {
    const Environment env{{"GITHUB_TOKEN=ghp-contract-token", "TORVEL_PROJECT_USERNAME=o",
                           "TORVEL_PROJECT_REPONAME=r",
                           "TORVEL_PULL_REQUEST=https://github.com/o/r/pull/123"}};
    change_ = *ci::Detect(env).change;
  }
  const Row& row() const override { return kGitHub; }
  std::unique_ptr<Forge> Open(http::Client& client, std::string_view marker) override {
    return github::OpenForge(client, change_, github_.base(), testing::FixedTime, marker);
  }
  std::int64_t Seed(const std::string& body, bool ours) override {
    if (ours) return github_.comments().Seed(kIssue, body);
    return github_.comments().Seed(kIssue, body, testing::GitHubComments::User{"ada", 7, "User"});
  }
  std::vector<std::pair<std::int64_t, std::string>> Stored() const override {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& c : github_.comments().On(kIssue)) out.emplace_back(c.id, c.body);
    return out;
  }
  std::vector<Recorded> Requests() const override { return github_.requests(); }
  void RedirectWrites(int status, const std::string& to) override {
    const testing::Reply reply{status, R"({"message":"Moved"})", {{"Location", to}}};
    github_.SetComment(reply);
    github_.SetEdit(reply);
  }
  std::string LoseChangeRequest() override {
    github_.SetPull({404, testing::GitHubComments::kNotFound, {}});
    return "GET " + github_.base() + "repos/o/r/pulls/123: 404 Not Found []";
  }
  std::string PostURL() const override {
    return github_.base() + "repos/o/r/issues/" + std::to_string(kIssue) + "/comments";
  }
  std::string EditURL(std::int64_t id) const override {
    return github_.base() + "repos/o/r/issues/comments/" + std::to_string(id);
  }
  std::string EditMethod() const override { return "PATCH"; }
  std::string TooLong() const override {
    return "422 Validation Failed [{Resource:IssueComment Field:body Code:custom Message:body is "
           "too long (maximum is 65536 characters)}]";
  }

 private:
  static constexpr std::int64_t kIssue = 77;  // the fake's pull request 123 is issue 77
  mutable testing::FakeGitHub github_;        // its store is read under its own lock
  ci::ChangeRequest change_;
};

class GitLabStand final : public Stand {
 public:
  GitLabStand() {
    gitlab_.Configure([this] { return api(); });
    gitlab_.AddUser({kBot, "project_5_bot", "evals bot", true});
    gitlab_.AddUser({kAda, "ada", "Ada"});
    gitlab_.AddToken("glpat-contract-token", kBot);
    gitlab_.AddProject(kProject, "acme/evals");
    gitlab_.AddMergeRequest(kProject, kIID, "MR", kAda);
    server_.server().set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) {
          if (redirect_ == 0 || req.method == "GET")
            return httplib::Server::HandlerResponse::Unhandled;
          res.status = redirect_;
          res.set_header("Location", redirectTo_);
          res.set_content(R"({"message":"moved"})", "application/json");
          return httplib::Server::HandlerResponse::Handled;
        });
    gitlab_.Install(server_.server(), "/api/v4");
    server_.Start();
    change_.forge = ci::ForgeKind::GitLab;
    change_.apiBase = api();
    change_.token = "glpat-contract-token";
    change_.repo = std::to_string(kProject);
    change_.number.from = ci::NumberFrom::GitLabIID;
    change_.number.iid = std::to_string(kIID);
  }
  const Row& row() const override { return kGitLab; }
  std::unique_ptr<Forge> Open(http::Client& client, std::string_view marker) override {
    return gitlab::OpenForge(client, change_, marker);
  }
  std::int64_t Seed(const std::string& body, bool ours) override {
    return gitlab_.Seed(kProject, kIID, ours ? kBot : kAda, body);
  }
  std::vector<std::pair<std::int64_t, std::string>> Stored() const override {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& n : gitlab_.On(kProject, kIID)) out.emplace_back(n.id, n.body);
    return out;
  }
  std::vector<Recorded> Requests() const override {
    // A write answered with a redirect before its body was read leaves the body on the
    // connection, which httplib then fails to read as a request of its own: not one the forge
    // sent.
    std::vector<Recorded> sent = server_.requests();
    std::erase_if(sent, [](const Recorded& r) { return r.method.empty(); });
    return sent;
  }
  void RedirectWrites(int status, const std::string& to) override {
    redirect_ = status;
    redirectTo_ = to;
  }
  std::string LoseChangeRequest() override {
    change_.number.iid = "99";
    return "GET " + api() + "/projects/5/merge_requests/99: 404 Not found";
  }
  std::string PostURL() const override { return mergeRequest() + "/notes"; }
  std::string EditURL(std::int64_t id) const override {
    return mergeRequest() + "/notes/" + std::to_string(id);
  }
  std::string EditMethod() const override { return "PUT"; }
  std::string TooLong() const override {
    return R"json(400 {"note":["is too long (maximum is 1000000 characters)"]})json";
  }

 private:
  static constexpr std::int64_t kBot = 4242, kAda = 17, kProject = 5, kIID = 9;
  std::string api() const { return server_.url() + "/api/v4"; }
  std::string mergeRequest() const {
    return api() + "/projects/" + std::to_string(kProject) + "/merge_requests/" +
           std::to_string(kIID);
  }
  testing::StandIn server_;
  testing::GitLab gitlab_;
  ci::ChangeRequest change_;
  int redirect_ = 0;  // set before the first request and not changed during one
  std::string redirectTo_;
};

struct ForgeCase {
  const char* name;
  std::function<std::unique_ptr<Stand>()> make;
};

void PrintTo(const ForgeCase& c, std::ostream* os) {
  *os << c.name;
}

class ForgeContract : public ::testing::TestWithParam<ForgeCase> {
 protected:
  void SetUp() override { stand_ = GetParam().make(); }

  Status Comment(std::string_view body, CommentMode mode,
                 std::string_view marker = kDefaultMarker) {
    http::Client client{Environment{}};
    return stand_->Open(client, marker)->Comment(body, mode);
  }
  // The writes that arrived since request `from`, as "METHOD URL-path".
  std::vector<std::string> Writes(std::size_t from = 0) const {
    std::vector<std::string> out;
    const auto all = stand_->Requests();
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i].method != "GET") out.push_back(all[i].method + " " + all[i].path);
    }
    return out;
  }
  std::string Path(const std::string& url) const {
    return url.substr(url.find('/', url.find("://") + 3));
  }
  std::vector<std::string> Bodies() const {
    std::vector<std::string> out;
    for (const auto& [id, body] : stand_->Stored()) out.push_back(body);
    return out;
  }

  std::unique_ptr<Stand> stand_;
};

TEST_P(ForgeContract, ANewCommentIsPostedAsGivenAndNothingIsListed) {
  const std::string marked = "an earlier run\n" + std::string(kDefaultMarker);
  stand_->Seed(marked, true);
  ASSERT_TRUE(Comment("<p>run</p>", CommentMode::New));
  EXPECT_EQ(Bodies(), (std::vector<std::string>{marked, "<p>run</p>"}));
  EXPECT_EQ(Writes(), (std::vector<std::string>{"POST " + Path(stand_->PostURL())}));
  for (const Recorded& r : stand_->Requests()) {
    EXPECT_EQ(r.target.find("comments?"), std::string::npos) << r.target;
    EXPECT_EQ(r.target.find("/notes?"), std::string::npos) << r.target;
  }
}

TEST_P(ForgeContract, UpdateEditsOnlyTheNewestMarkedCommentOfOurs) {
  const std::string m(kDefaultMarker);
  const std::vector<std::pair<std::string, bool>> seeded = {
      {"run 1\n" + m, true},               // ours, but an older one
      {"planted\n" + m, false},            // someone else's marker line
      {"quoting " + m + " inline", true},  // the marker, not as the last line
      {"run 2\n" + m, true},               // the newest of ours
      {"> " + m + "\n\nwhy?", false},      // a reviewer quoting it
  };
  std::vector<std::string> want;
  for (const auto& [body, ours] : seeded) {
    stand_->Seed(body, ours);
    want.push_back(body);
  }
  const std::int64_t newest = stand_->Stored()[3].first;
  ASSERT_TRUE(Comment("run 3", CommentMode::Update));
  want[3] = "run 3\n" + m;
  EXPECT_EQ(Bodies(), want);
  EXPECT_EQ(Writes(),
            (std::vector<std::string>{stand_->EditMethod() + " " + Path(stand_->EditURL(newest))}));
}

TEST_P(ForgeContract, UpdatePostsWhenNoneIsOursAndEditsThatOneNextTime) {
  stand_->Seed("a review", false);
  ASSERT_TRUE(Comment("run 1", CommentMode::Update));
  const std::string m(kDefaultMarker);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"a review", "run 1\n" + m}));
  EXPECT_EQ(Writes(), (std::vector<std::string>{"POST " + Path(stand_->PostURL())}));
  for (const char* run : {"run 2", "run 3"}) ASSERT_TRUE(Comment(run, CommentMode::Update));
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"a review", "run 3\n" + m}));
}

// A run that chooses its own marker keeps its own comment, beside the one of the default marker.
TEST_P(ForgeContract, AChosenMarkerFindsOnlyItsOwnComment) {
  const std::string plain = "nightly\n" + std::string(kDefaultMarker);
  stand_->Seed(plain, true);
  const std::string keyed = "<!-- tallyvane:smoke -->";
  ASSERT_TRUE(Comment("smoke 1", CommentMode::Update, keyed));
  ASSERT_TRUE(Comment("smoke 2", CommentMode::Update, keyed));
  EXPECT_EQ(Bodies(), (std::vector<std::string>{plain, "smoke 2\n" + keyed}));
  const Marker marker(keyed, stand_->row().markerLine);
  EXPECT_TRUE(marker.Ends(Bodies().back()));
}

// The budget is counted in code points, as the forges count: a body of exactly the budget is
// taken in either mode, one character more is refused with the forge's own text.
TEST_P(ForgeContract, ABodyAtTheBudgetIsTakenAndOneMoreIsRefusedInTheForgesWords) {
  http::Client client{Environment{}};
  const auto forge = stand_->Open(client, kDefaultMarker);
  EXPECT_EQ(forge->Limit(), stand_->row().bodyLimit);
  const std::string four = "\xF0\x9F\x98\x80";  // one character, four bytes
  for (CommentMode mode : {CommentMode::New, CommentMode::Update}) {
    const std::size_t budget = forge->Budget(mode);
    EXPECT_EQ(budget,
              mode == CommentMode::New ? stand_->row().bodyLimit : stand_->row().bodyLimit - 19);
    std::string body;
    for (std::size_t i = 0; i < budget; ++i) body += i % 2 ? four : "\xC3\xA9";
    ASSERT_TRUE(forge->Comment(body, mode));
    const auto before = stand_->Stored();
    const Status refused = forge->Comment(body + "x", mode);
    ASSERT_FALSE(refused);
    const std::string url =
        mode == CommentMode::New ? stand_->PostURL() : stand_->EditURL(before.back().first);
    const std::string method = mode == CommentMode::New ? "POST" : stand_->EditMethod();
    EXPECT_EQ(refused.error().Message(), method + " " + url + ": " + stand_->TooLong());
    EXPECT_EQ(stand_->Stored(), before) << "nothing stored or changed";
  }
}

TEST_P(ForgeContract, AChangeRequestTheForgeDoesNotKnowFailsWithItsTextAndWritesNothing) {
  const std::string want = stand_->LoseChangeRequest();
  for (CommentMode mode : {CommentMode::New, CommentMode::Update}) {
    const Status failed = Comment("x", mode);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(), want);
  }
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(stand_->Stored().empty());
}

// A 301, 302 or 303 would repeat a write as a GET, whose answer would read as the write's
// success: the write fails with the redirect's status and the new address is never asked.
TEST_P(ForgeContract, AWriteThatARedirectWouldTurnIntoAGetFailsWithItsStatus) {
  for (CommentMode mode : {CommentMode::New, CommentMode::Update}) {
    for (int status : {301, 302, 303}) {
      SCOPED_TRACE(std::to_string(status) + (mode == CommentMode::New ? " new" : " update"));
      stand_ = GetParam().make();
      const std::int64_t ours = stand_->Seed("old\n" + std::string(kDefaultMarker), true);
      const std::string url = mode == CommentMode::New ? stand_->PostURL() : stand_->EditURL(ours);
      stand_->RedirectWrites(status, url + "/moved");
      const Status failed = Comment("new", mode);
      ASSERT_FALSE(failed);
      const std::string method = mode == CommentMode::New ? "POST" : stand_->EditMethod();
      EXPECT_TRUE(
          failed.error().Message().starts_with(method + " " + url + ": " + std::to_string(status)))
          << failed.error().Message();
      const auto requests = stand_->Requests();
      EXPECT_EQ(requests.back().method, method) << "the redirect is not followed";
      for (const Recorded& r : requests) EXPECT_EQ(r.path.find("/moved"), std::string::npos);
      EXPECT_EQ(Bodies(), (std::vector<std::string>{"old\n" + std::string(kDefaultMarker)}));
    }
  }
}

// A new comment redirected with 307 keeps its method and is followed, but the token stays with
// the forge's host: the other host gets the body without the row's credential header.
TEST_P(ForgeContract, ANewCommentRedirectedElsewhereArrivesWithoutTheCredential) {
  testing::StandIn elsewhere;
  elsewhere.server().Post(".*", [](const httplib::Request&, httplib::Response& res) {
    res.status = 201;
    res.set_content(R"({"id":1,"body":"x"})", "application/json");
  });
  elsewhere.Start();
  stand_->RedirectWrites(307, elsewhere.url() + "/comments");
  ASSERT_TRUE(Comment("<p>run</p>", CommentMode::New));
  const auto arrived = elsewhere.requests();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].method, "POST");
  EXPECT_NE(arrived[0].body.find("<p>run</p>"), std::string::npos) << arrived[0].body;
  EXPECT_FALSE(arrived[0].HasHeader(std::string(stand_->row().credentialHeader)));
  EXPECT_FALSE(arrived[0].HasHeader("Authorization"));
  const auto first = stand_->Requests();
  EXPECT_TRUE(first.back().HasHeader(std::string(stand_->row().credentialHeader)))
      << "the forge's own host got it";
}

INSTANTIATE_TEST_SUITE_P(
    Forges, ForgeContract,
    ::testing::Values(ForgeCase{"GitHub", [] { return std::make_unique<GitHubStand>(); }},
                      ForgeCase{"GitLab", [] { return std::make_unique<GitLabStand>(); }}),
    [](const ::testing::TestParamInfo<ForgeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tallyvane::forge
