// Update mode: the token's account, the comment list walked page by page, the edit of the
// newest comment of ours, and the GitHub stand-in's own strictness about bodies, all against a
// loopback GitHub.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_github.h"
#include "github/github.h"
#include "github/github_internal.h"

namespace tallyvane::github {
namespace {

using testing::FakeGitHub;
using testing::FixedTime;
using testing::GitHubComments;
using testing::kFixedSeconds;
using testing::LogCapture;
using testing::Reply;
using User = GitHubComments::User;

// A std::string rather than a view, so that the tables below can join it to literals and other
// strings with +.
const std::string kMarker(forge::kDefaultMarker);

// The last match in list order wins: where comments 1 and 3 both end with the marker, the answer
// is 3. Text after the marker, or before it on its own line, disqualifies a comment. The login is
// compared exactly, so "Me" is not "me", and a comment whose user is null or absent belongs to
// nobody.
TEST(LastMarkedComment, NewestOfOursInListOrder) {
  const std::string m = kMarker;
  const std::string me = R"("user":{"login":"me","type":"User"})";
  const std::string bot = R"("user":{"login":"github-actions[bot]","type":"Bot"})";
  // An owner with a login matches that account. One without a login matches accounts of type
  // "Bot", which is what remains when /user refuses to name the account.
  const detail::CommentOwner byLogin{"me"}, anyApp{};
  struct Case {
    std::string body;
    // A reference, so the owners have to be declared before the table and outlive it.
    const detail::CommentOwner& owner;
    std::optional<std::int64_t> want;
    // A bad id is an error just where the comment is ours: the bot's id of -3 fails for anyApp,
    // but yields no comment for byLogin. A body of the wrong type fails even without a user to
    // compare.
    std::string error;  // set: the decoding fails with it
  } cases[] = {
      {"", byLogin, std::nullopt, ""},
      {"[]", byLogin, std::nullopt, ""},
      {"null", byLogin, std::nullopt, ""},
      {R"([{"id":1,"body":"plain",)" + me + R"(},{"id":2}])", byLogin, std::nullopt, ""},
      // The marker ends the body, alone on its line, a final line break aside.
      {R"([{"id":1,"body":"a\n)" + m + R"(",)" + me + R"(},{"id":2,"body":"b",)" + me +
           R"(},{"id":3,"body":")" + m + R"(\r\n",)" + me + R"(},{"id":4,"body":null}])",
       byLogin, 3, ""},
      {R"([{"id":1,"body":")" + m + R"(",)" + me + R"(},{"id":2,"body":")" + m + R"(\nmore",)" +
           me + R"(},{"id":3,"body":"a )" + m + R"(",)" + me + "}]",
       byLogin, 1, ""},
      // Ours by login, or by being an app where the login is unknown.
      {R"([{"id":1,"body":")" + m + R"(",)" + me + R"(},{"id":2,"body":")" + m + R"(",)" + bot +
           R"(},{"id":3,"body":")" + m + R"(","user":{"login":"Me","type":"User"}}])",
       byLogin, 1, ""},
      {R"([{"id":1,"body":")" + m + R"(",)" + bot + R"(},{"id":2,"body":")" + m + R"(",)" + me +
           R"(},{"id":3,"body":")" + m + R"(","user":null},{"id":4,"body":")" + m + R"("}])",
       anyApp, 1, ""},
      {R"([{"id":9,"body":"<!-- tallyvane",)" + me + "}]", byLogin, std::nullopt, ""},
      {R"({"id":1})", byLogin, std::nullopt, "json: cannot unmarshal object into the comment list"},
      {R"(["x"])", byLogin, std::nullopt, "json: cannot unmarshal string into the comment record"},
      {R"([{"id":1,"body":7}])", byLogin, std::nullopt,
       "json: cannot unmarshal number into the comment field \"body\" of type string"},
      {R"([{"id":"1","body":")" + m + R"(",)" + me + "}]", byLogin, std::nullopt,
       "json: cannot unmarshal string into the comment field \"id\" of type int64"},
      {R"([{"id":1.5,"body":")" + m + R"(",)" + me + "}]", byLogin, std::nullopt,
       "json: cannot unmarshal number 1.5 into the comment field \"id\" of type int64"},
      {R"([{"id":0,"body":")" + m + R"(",)" + me + "}]", byLogin, std::nullopt,
       "json: cannot unmarshal number 0 into the comment field \"id\": not a positive whole "
       "number"},
      {R"([{"id":-3,"body":")" + m + R"(",)" + bot + "}]", anyApp, std::nullopt,
       "json: cannot unmarshal number -3 into the comment field \"id\": not a positive whole "
       "number"},
      {R"([{"id":-3,"body":")" + m + R"(",)" + bot + "}]", byLogin, std::nullopt, ""},
      {"[", byLogin, std::nullopt, json::Parse("[").error().Message()},
  };
  for (const auto& c : cases) {
    const auto got =
        detail::lastMarkedComment(c.body, forge::Marker(kMarker, kMarkerLine), c.owner);
    // An empty `error` means that decoding must succeed, whether or not a comment is found.
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << c.body << ": " << got.error().Message();
    // `*got` is itself an optional, so "no comment of ours" is compared as nullopt and is not a
    // failure.
    EXPECT_EQ(*got, c.want) << c.body;
  }
}

// gtest builds a new fixture object for each TEST_F, so github_ starts without comments or
// recorded requests. Tests that loop over a table create a FakeGitHub per case instead and pass it
// to the static helpers, which keeps one case's comments and requests out of the next.
class UpdateTest : public ::testing::Test {
 protected:
  static Status Run(FakeGitHub& github, std::string_view html,
                    CommentMode mode = CommentMode::Update) {
    const Environment env{{"GITHUB_TOKEN=tok-123", "TORVEL_PROJECT_USERNAME=o",
                           "TORVEL_PROJECT_REPONAME=r",
                           "TORVEL_PULL_REQUEST=https://github.com/o/r/pull/123"}};
    http::Client client{Environment{}};
    return commentOnGithubPR(client, *ci::Detect(env).change, github.base(), html, FixedTime, mode);
  }
  Status Comment(std::string_view html, CommentMode mode = CommentMode::Update) {
    return Run(github_, html, mode);
  }
  // Renders the requests in the order received, as in "GET /api/user", so that a test can compare
  // a whole run with one list.
  static std::vector<std::string> Requests(const FakeGitHub& github) {
    std::vector<std::string> out;
    for (const auto& r : github.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  std::vector<std::string> Requests() const { return Requests(github_); }
  FakeGitHub github_;
};

// Only a comment of the token's own account that ends with the marker line is ours: a marker
// planted by someone else, or quoted in a reviewer's text, is left alone.
TEST_F(UpdateTest, OnlyOurOwnMarkedCommentIsEdited) {
  const User mallory{"mallory", 666, "User"}, ada{"ada", 7, "User"};
  const User otherApp{"other-app[bot]", 5, "Bot"};
  struct Case {
    const char* name;
    User viewer;
    bool readsUser;
  } cases[] = {
      {"a personal token, named by /user", FakeGitHub::kViewer, true},
      {"Actions' token, which /user refuses", GitHubComments::ActionsBot(), false},
  };
  for (const auto& c : cases) {
    FakeGitHub github;
    github.comments().SetViewer(c.viewer, c.readsUser);
    const std::int64_t ours = github.comments().Seed(77, "run 1\n" + kMarker);
    // These are seeded after ours and are therefore newer, so choosing by marker or by age alone
    // would edit the wrong one. The viewer's own comment fails on the text after the marker. The
    // last author depends on the case: without a login a bot's marked comment would count as ours,
    // so another app can stand here only when /user names the account.
    const std::vector<std::pair<std::string, User>> others = {
        {"mine now\n" + kMarker, mallory},
        {"> " + kMarker + "\n\nwhy is this here?", ada},
        {"quoted by us: " + kMarker + " (the marker)", c.viewer},
        {"an app's\n" + kMarker, c.readsUser ? otherApp : mallory},
    };
    for (const auto& [body, author] : others) github.comments().Seed(77, body, author);
    ASSERT_TRUE(Run(github, "run 2")) << c.name;
    // /user is asked in both cases; its refusal of the Actions token does not end the run.
    EXPECT_EQ(
        Requests(github),
        (std::vector<std::string>{"GET /api/repos/o/r/pulls/123", "GET /api/user",
                                  "GET /api/repos/o/r/issues/77/comments?per_page=100",
                                  "PATCH /api/repos/o/r/issues/comments/" + std::to_string(ours)}))
        << c.name;
    const auto after = github.comments().On(77);
    // The same number as was seeded: the run edited a comment and posted none.
    ASSERT_EQ(after.size(), 1 + others.size()) << c.name;
    EXPECT_EQ(after[0].body, "run 2\n" + kMarker) << c.name;
    for (std::size_t i = 0; i < others.size(); ++i) {
      EXPECT_EQ(after[i + 1].body, others[i].first) << c.name;
    }
  }
}

// 200 names the account; 401, 403 and 404 leave only "an app account" to go by; any other
// answer fails the run before the list is read.
TEST_F(UpdateTest, TheAnswerOfUserDecidesWhoseCommentIsOurs) {
  const std::string user = "GET @user: ";
  struct Case {
    Reply reply;
    bool personal;      // whose comment is edited: the personal account's, else the bot's
    std::string error;  // set: the run fails with it
  } cases[] = {
      {{200, R"({"login":"tallyvane-ci","id":9001,"type":"User"})", {}}, true, ""},
      {{401, GitHubComments::kNoAuth, {}}, false, ""},
      {{403, GitHubComments::kNotAccessible, {}}, false, ""},
      {{404, GitHubComments::kNotFound, {}}, false, ""},
      {{500, R"({"message":"Server Error"})", {}}, false, user + "500 Server Error []"},
      {{200, R"({"login":7})", {}},
       false,
       "json: cannot unmarshal number into the user field \"login\" of type string"},
  };
  for (const auto& c : cases) {
    FakeGitHub github;
    github.SetUser(c.reply);
    // The personal comment is the older of the two. With a login it must be chosen over the newer
    // one by the bot; without one, it is the bot's that counts, as the personal account is no app.
    const std::int64_t personal = github.comments().Seed(77, "mine\n" + kMarker);
    const std::int64_t bot =
        github.comments().Seed(77, "bot's\n" + kMarker, GitHubComments::ActionsBot());
    const auto status = Run(github, "new");
    const auto requests = Requests(github);
    if (!c.error.empty()) {
      ASSERT_FALSE(status) << c.reply.status;
      std::string want = c.error;
      // Index 4 is the '@' in "GET @user: ". The base address ends with a slash, so the result
      // reads "GET <base>user: " with no slash to add.
      if (want.starts_with(user)) want.replace(4, 1, github.base());
      EXPECT_EQ(status.error().Message(), want);
      // The two are the pull request and /user.
      EXPECT_EQ(requests.size(), 2u) << "nothing listed or written";
      continue;
    }
    ASSERT_TRUE(status) << c.reply.status << ": " << status.error().Message();
    EXPECT_EQ(requests.back(),
              "PATCH /api/repos/o/r/issues/comments/" + std::to_string(c.personal ? personal : bot))
        << c.reply.status;
  }
}

// An edit is never redirected, not even by a 308 that would keep its method: the comment to
// edit is the one at GitHub's address. (A 301, 302 or 303 of any write: tests/forge.)
TEST_F(UpdateTest, AnEditRedirectedEvenWithItsMethodKeptFails) {
  const std::int64_t id = github_.comments().Seed(77, "old\n" + kMarker);
  const std::string url = github_.base() + "repos/o/r/issues/comments/" + std::to_string(id);
  // The redirect target is the comment's address with a 2 appended, so id 5 would lead to 52.
  // Following it would therefore show up as a request for another comment.
  github_.SetEdit(
      {308, R"({"message":"Moved Permanently","url":")" + url + "2\"}", {{"Location", url + "2"}}});
  const auto edited = Comment("new");
  ASSERT_FALSE(edited);
  // The standard phrase for 308 is "Permanent Redirect", so the words expected here are those of
  // the body's "message".
  EXPECT_EQ(edited.error().Message(), "PATCH " + url + ": 308 Moved Permanently []");
  // Pull request, account, list and edit make four; a followed redirect would be a fifth.
  EXPECT_EQ(github_.requests().size(), 4u) << "the redirect is not followed";
  EXPECT_EQ(github_.comments().On(77).back().body, "old\n" + kMarker);
}

// A next link back to a page already read would walk the same pages to the bound.
TEST_F(UpdateTest, TheWalkStopsAtAPageItHasRead) {
  const std::string first = "repos/o/r/issues/77/comments?per_page=100";
  struct Case {
    std::string next;
    std::size_t lists;
  } cases[] = {{first, 1}, {first + "&page=2", 2}};
  // In the first case the link names the page just read, so the walk ends after one list. In the
  // second, page=2 has not been read yet, so one more list is fetched before the walk ends.
  for (const auto& c : cases) {
    FakeGitHub github;
    LogCapture log;
    github.SetList({200, "[]", {{"Link", "<" + github.base() + c.next + ">; rel=\"next\""}}});
    ASSERT_TRUE(Run(github, "x")) << c.next;
    const auto requests = Requests(github);
    // The 3 are the pull request, the account and the final POST, which gives 4 requests for the
    // first case and 5 for the second.
    ASSERT_EQ(requests.size(), 3 + c.lists) << c.next;
    EXPECT_EQ(requests.back(), "POST /api/repos/o/r/issues/77/comments");
    // Ending at a repeated page is silent. The warning belongs to a walk cut off at the page
    // limit.
    EXPECT_EQ(log.text().find("WARN"), std::string::npos) << log.text();
  }
}

TEST_F(UpdateTest, WithoutAMarkedCommentANewOneIsPosted) {
  github_.comments().Seed(77, "an unrelated comment");
  ASSERT_TRUE(Comment("<p>run 1</p>"));
  EXPECT_EQ(Requests(),
            (std::vector<std::string>{"GET /api/repos/o/r/pulls/123", "GET /api/user",
                                      "GET /api/repos/o/r/issues/77/comments?per_page=100",
                                      "POST /api/repos/o/r/issues/77/comments"}));
  const auto comments = github_.comments().On(77);
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[1].body, "<p>run 1</p>\n" + kMarker);
  const auto requests = github_.requests();
  // Indices 1 and 2 are the account and the list. Both must carry the token and the Accept header,
  // and a GET must have no body.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(requests[i].Header("Accept"), "application/vnd.github.v3+json");
    EXPECT_EQ(requests[i].Header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(requests[i].body, "");
  }

  // The next run finds it and edits it, and the one after that again.
  for (const char* html : {"<p>run 2</p>", "<p>run 3</p>"}) ASSERT_TRUE(Comment(html));
  const auto after = github_.comments().On(77);
  // Still two after three runs: the later runs replaced the text of the comment the first one
  // posted.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].body, "<p>run 3</p>\n" + kMarker);
  const auto edit = github_.requests().back();
  EXPECT_EQ(edit.method + " " + edit.target,
            "PATCH /api/repos/o/r/issues/comments/" + std::to_string(after[1].id));
  EXPECT_EQ(edit.Header("Content-Type"), "application/json");
  EXPECT_EQ(edit.Header("User-Agent"), "tallyvane-github-client/0.1");
  // The expectation is built with the code's own encoder, so this compares the text that was sent
  // and not how JSON escapes it.
  EXPECT_EQ(edit.body, detail::commentBody("<p>run 3</p>\n" + kMarker));
}

TEST_F(UpdateTest, TheNewestMarkedCommentIsEditedWhereverItIs) {
  struct Case {
    int comments;
    std::vector<int> marked;  // indices, oldest first
    // Pages hold 100 comments, so 250 of them take 3 lists and exactly 100 take 1. A match on page
    // 2 does not end the walk, because a newer one may follow on page 3.
    int wantLists;
  } cases[] = {
      {5, {1, 3}, 1},       // among unmarked ones
      {250, {150}, 3},      // only on page 2 of 3
      {250, {10, 249}, 3},  // the very last one
      {100, {99}, 1},       // a full single page has no next
  };
  for (const auto& c : cases) {
    FakeGitHub github;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < c.comments; ++i) {
      const bool mark = std::find(c.marked.begin(), c.marked.end(), i) != c.marked.end();
      ids.push_back(github.comments().Seed(
          77, "comment " + std::to_string(i) + (mark ? "\n" + kMarker : "")));
    }
    const Environment env{{"GITHUB_TOKEN=t", "TORVEL_PROJECT_USERNAME=o",
                           "TORVEL_PROJECT_REPONAME=r", "TORVEL_PULL_REQUEST=https://x/pull/1"}};
    http::Client client{Environment{}};
    ASSERT_TRUE(commentOnGithubPR(client, *ci::Detect(env).change, github.base(), "new", FixedTime,
                                  CommentMode::Update));
    const auto requests = github.requests();
    // The 3 are the pull request, the account and the edit, so 250 comments make 6 requests.
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.wantLists) + 3) << c.comments;
    // `marked` is ordered oldest first, so its last index is the newest marked comment: with {1,
    // 3}, the fourth one seeded.
    const std::int64_t want = ids[static_cast<std::size_t>(c.marked.back())];
    EXPECT_EQ(requests.back().method + " " + requests.back().target,
              "PATCH /api/repos/o/r/issues/comments/" + std::to_string(want));
    // Later pages come from GitHub's links, not from an address of our own making.
    for (int page = 2; page <= c.wantLists; ++page) {
      // Index 0 is the pull request, 1 the account and 2 the first page, so page 2 is at index 3.
      // The path has another form than the first page's "repos/o/r", which shows that it was taken
      // from the Link header.
      EXPECT_EQ(
          requests[static_cast<std::size_t>(page) + 1].target,
          "/api/repositories/1296269/issues/77/comments?per_page=100&page=" + std::to_string(page));
    }
    const auto stored = github.comments().On(77);
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(c.comments)) << "nothing new posted";
  }
}

TEST_F(UpdateTest, TheWalkStopsAfterAHundredPages) {
  // Fills 100 pages of 100, so the marked comment seeded next is number 10001 and the first on
  // page 101.
  for (int i = 0; i < kMaxCommentPages * 100; ++i) github_.comments().Seed(77, "busy");
  const std::int64_t beyond = github_.comments().Seed(77, "page 101\n" + kMarker);
  LogCapture log;
  ASSERT_TRUE(Comment("x"));
  const auto requests = github_.requests();
  // Pull request and account, then 100 lists, then the POST: 103 requests.
  ASSERT_EQ(requests.size(), 2u + kMaxCommentPages + 1u);
  EXPECT_EQ(requests.back().method, "POST") << "a mark beyond the bound is not seen";
  const std::string text = log.text();
  // The two raw strings join into one piece of the log's JSON. The closing brace right after the
  // message means that no further field follows it.
  EXPECT_NE(text.find(R"("level":"WARN","msg":"comment list longer than 100 pages; posting a )"
                      R"(new comment"})"),
            std::string::npos)
      << text;
  // 10000 fillers, the marked comment and the newly posted one. The marked one keeps index 10000,
  // just before the new one.
  EXPECT_EQ(github_.comments().On(77).size(), 10002u);
  EXPECT_EQ(github_.comments().On(77)[10000].id, beyond);
}

// A list that could not be read to its end may hide a comment of ours. Posting then could leave
// two marked comments, so the run has to fail without writing.
TEST_F(UpdateTest, FailuresOfTheListPostNothing) {
  const std::string head = "GET @repos/o/r/issues/77/comments?per_page=100: ";
  struct Case {
    Reply list;
    // The start of the expected message. The rate-limit message goes on with a time that is left
    // out here; its reset lies 90 seconds after the fixed clock, so the limit still holds when the
    // next page is due.
    std::string want;
  } cases[] = {
      {{404, R"({"message":"Not Found"})", {}}, head + "404 Not Found []"},
      {{200, R"({"message":"odd"})", {}}, "json: cannot unmarshal object into the comment list"},
      // The token goes with every request, so a page elsewhere is never asked for.
      {{200, "[]", {{"Link", R"(<https://elsewhere.example/x?page=2>; rel="next")"}}},
       head.substr(0, head.size() - 2) + ": the next page https://elsewhere.example/x?page=2 " +
           "is not below @"},
      {{200,
        "[]",
        {{"X-RateLimit-Remaining", "0"},
         {"X-RateLimit-Limit", "60"},
         {"X-RateLimit-Reset", std::to_string(kFixedSeconds + 90)},
         {"Link", "<@next>; rel=\"next\""}}},
       "GET @next: 403 API rate limit of 60 still exceeded until "},
  };
  // "@" stands for the stand-in's base address.
  const auto at = [](std::string text, const std::string& base) {
    // The search restarts at the front after each replacement, so `base` must not contain an '@'
    // itself or the loop would not end. A loopback address has none.
    for (std::size_t i; (i = text.find('@')) != std::string::npos;) text.replace(i, 1, base);
    return text;
  };
  for (const auto& c : cases) {
    FakeGitHub github;
    Reply list = c.list;
    // Works on a copy of the reply, since the table is shared by the cases while each FakeGitHub
    // has its own base address.
    for (auto& [name, value] : list.headers) value = at(value, github.base());
    github.SetList(list);
    const Environment env{{"GITHUB_TOKEN=t", "TORVEL_PROJECT_USERNAME=o",
                           "TORVEL_PROJECT_REPONAME=r", "TORVEL_PULL_REQUEST=https://x/pull/1"}};
    http::Client client{Environment{}};
    const auto status = commentOnGithubPR(client, *ci::Detect(env).change, github.base(), "x",
                                          FixedTime, CommentMode::Update);
    ASSERT_FALSE(status) << c.want;
    const std::string want = at(c.want, github.base());
    // Compares as many characters as `want` has, which leaves the rest of a longer message open.
    EXPECT_EQ(status.error().Message().substr(0, want.size()), want);
    for (const auto& r : github.requests()) EXPECT_NE(r.method, "POST");
    for (const auto& r : github.requests()) EXPECT_NE(r.method, "PATCH");
  }
}

}  // namespace
}  // namespace tallyvane::github
