// Update mode: the comment list walked page by page, the edit of the newest marked comment, and
// the GitHub stand-in's own strictness about bodies, all against a loopback GitHub.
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
using testing::kFixedSeconds;
using testing::Reply;

const std::string kMarker(kCommentMarker);

TEST(NextPageURL, LinkHeaderEntries) {
  struct Case {
    std::vector<http::Header> headers;
    std::optional<std::string> want;
  } cases[] = {
      {{}, std::nullopt},
      {{{"Link", R"(<https://a/x?page=2>; rel="next", <https://a/x?page=5>; rel="last")"}},
       "https://a/x?page=2"},
      {{{"Link", R"(<https://a/x?page=1>; rel="prev", <https://a/x?page=3>; rel="next")"}},
       "https://a/x?page=3"},
      {{{"Link", R"(<https://a/x?page=1>; rel="first", <https://a/x?page=1>; rel="prev")"}},
       std::nullopt},
      {{{"link", R"(<https://a/x?a=1,2>;rel=next)"}}, "https://a/x?a=1,2"},
      {{{"Link", R"(<https://a/n>; title="a; rel=next"; rel="last next")"}}, "https://a/n"},
      {{{"Link", R"(<https://a/p>; rel="prev")"}, {"Link", R"(<https://a/n>; REL="Next")"}},
       "https://a/n"},
      {{{"Link", R"(<https://a/n; rel="next")"}}, std::nullopt},
      {{{"Link", "<https://a/half"}, {"Link", R"(<https://a/n>; rel="next")"}}, "https://a/n"},
      {{{"Link", R"(<https://a/half, <https://a/n>; rel="next")"}}, "https://a/n"},
      {{{"Link", R"(https://a/n; rel="next")"}}, std::nullopt},
      {{{"Link", R"(<https://a/x>; rel="nextpage")"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    http::Response response;
    response.headers = c.headers;
    EXPECT_EQ(detail::nextPageURL(response), c.want)
        << (c.headers.empty() ? "" : c.headers.back().value);
  }
}

TEST(LastMarkedComment, NewestMarkedInListOrder) {
  const std::string m = kMarker;
  struct Case {
    std::string body;
    std::optional<std::int64_t> want;
    std::string error;  // set: the decoding fails with it
  } cases[] = {
      {"", std::nullopt, ""},
      {"[]", std::nullopt, ""},
      {"null", std::nullopt, ""},
      {R"([{"id":1,"body":"plain"},{"id":2}])", std::nullopt, ""},
      {R"([{"id":1,"body":"a )" + m + R"("},{"id":2,"body":"b"},{"id":3,"body":")" + m +
           R"(\nmore"},{"id":4,"body":null}])",
       3, ""},
      {R"([{"id":9,"body":"<!-- tallyvane"}])", std::nullopt, ""},
      {R"({"id":1})", std::nullopt, "json: cannot unmarshal object into the comment list"},
      {R"(["x"])", std::nullopt, "json: cannot unmarshal string into the comment record"},
      {R"([{"id":1,"body":7}])", std::nullopt,
       "json: cannot unmarshal number into the comment field \"body\" of type string"},
      {R"([{"id":"1","body":")" + m + R"("}])", std::nullopt,
       "json: cannot unmarshal string into the comment field \"id\" of type int64"},
      {R"([{"id":1.5,"body":")" + m + R"("}])", std::nullopt,
       "json: cannot unmarshal number 1.5 into the comment field \"id\" of type int64"},
      {"[", std::nullopt, json::Parse("[").error().Message()},
  };
  for (const auto& c : cases) {
    const auto got = detail::lastMarkedComment(c.body, kMarker);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << c.body << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.body;
  }
}

class UpdateTest : public ::testing::Test {
 protected:
  Status Comment(std::string_view html, CommentMode mode = CommentMode::Update) {
    const Environment env{{"GITHUB_TOKEN=tok-123", "TORVEL_PROJECT_USERNAME=o",
                           "TORVEL_PROJECT_REPONAME=r",
                           "TORVEL_PULL_REQUEST=https://github.com/o/r/pull/123"}};
    http::Client client{Environment{}};
    return commentOnGithubPR(client, *ci::Detect(env).change, github_.base(), html, FixedTime,
                             mode);
  }
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const auto& r : github_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  FakeGitHub github_;
};

TEST_F(UpdateTest, WithoutAMarkedCommentANewOneIsPosted) {
  github_.comments().Seed(77, "an unrelated comment");
  ASSERT_TRUE(Comment("<p>run 1</p>"));
  EXPECT_EQ(Requests(),
            (std::vector<std::string>{"GET /api/repos/o/r/pulls/123",
                                      "GET /api/repos/o/r/issues/77/comments?per_page=100",
                                      "POST /api/repos/o/r/issues/77/comments"}));
  const auto comments = github_.comments().On(77);
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[1].body, "<p>run 1</p>\n" + kMarker);
  const auto requests = github_.requests();
  EXPECT_EQ(requests[1].Header("Accept"), "application/vnd.github.v3+json");
  EXPECT_EQ(requests[1].Header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(requests[1].body, "");

  // The next run finds it and edits it, and the one after that again.
  for (const char* html : {"<p>run 2</p>", "<p>run 3</p>"}) ASSERT_TRUE(Comment(html));
  const auto after = github_.comments().On(77);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].body, "<p>run 3</p>\n" + kMarker);
  const auto edit = github_.requests().back();
  EXPECT_EQ(edit.method + " " + edit.target,
            "PATCH /api/repos/o/r/issues/comments/" + std::to_string(after[1].id));
  EXPECT_EQ(edit.Header("Content-Type"), "application/json");
  EXPECT_EQ(edit.Header("User-Agent"), "tallyvane-github-client/0.1");
  EXPECT_EQ(edit.body, detail::commentBody("<p>run 3</p>\n" + kMarker));
}

TEST_F(UpdateTest, TheNewestMarkedCommentIsEditedWhereverItIs) {
  struct Case {
    int comments;
    std::vector<int> marked;  // indices, oldest first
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
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.wantLists) + 2) << c.comments;
    const std::int64_t want = ids[static_cast<std::size_t>(c.marked.back())];
    EXPECT_EQ(requests.back().method + " " + requests.back().target,
              "PATCH /api/repos/o/r/issues/comments/" + std::to_string(want));
    // Later pages come from GitHub's links, not from an address of our own making.
    for (int page = 2; page <= c.wantLists; ++page) {
      EXPECT_EQ(
          requests[static_cast<std::size_t>(page)].target,
          "/api/repositories/1296269/issues/77/comments?per_page=100&page=" + std::to_string(page));
    }
    const auto stored = github.comments().On(77);
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(c.comments)) << "nothing new posted";
  }
}

TEST_F(UpdateTest, TheWalkStopsAfterAHundredPages) {
  for (int i = 0; i < kMaxCommentPages * 100; ++i) github_.comments().Seed(77, "busy");
  const std::int64_t beyond = github_.comments().Seed(77, "page 101 " + kMarker);
  ASSERT_TRUE(Comment("x"));
  const auto requests = github_.requests();
  ASSERT_EQ(requests.size(), 1u + kMaxCommentPages + 1u);
  EXPECT_EQ(requests.back().method, "POST") << "a mark beyond the bound is not seen";
  EXPECT_EQ(github_.comments().On(77).size(), 10002u);
  EXPECT_EQ(github_.comments().On(77)[10000].id, beyond);
}

TEST_F(UpdateTest, FailuresOfTheListPostNothing) {
  const std::string head = "GET @repos/o/r/issues/77/comments?per_page=100: ";
  struct Case {
    Reply list;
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
    for (std::size_t i; (i = text.find('@')) != std::string::npos;) text.replace(i, 1, base);
    return text;
  };
  for (const auto& c : cases) {
    FakeGitHub github;
    Reply list = c.list;
    for (auto& [name, value] : list.headers) value = at(value, github.base());
    github.SetList(list);
    const Environment env{{"GITHUB_TOKEN=t", "TORVEL_PROJECT_USERNAME=o",
                           "TORVEL_PROJECT_REPONAME=r", "TORVEL_PULL_REQUEST=https://x/pull/1"}};
    http::Client client{Environment{}};
    const auto status = commentOnGithubPR(client, *ci::Detect(env).change, github.base(), "x",
                                          FixedTime, CommentMode::Update);
    ASSERT_FALSE(status) << c.want;
    const std::string want = at(c.want, github.base());
    EXPECT_EQ(status.error().Message().substr(0, want.size()), want);
    for (const auto& r : github.requests()) EXPECT_NE(r.method, "POST");
    for (const auto& r : github.requests()) EXPECT_NE(r.method, "PATCH");
  }
}

// The stand-in counts characters as GitHub does, in code points, and answers a longer body
// with GitHub's own refusal, which reaches the user word for word.
TEST_F(UpdateTest, BodiesOverTheLimitAreRefusedAsGitHubDoes) {
  const std::string four = "\xF0\x9F\x98\x80";  // one character, four bytes
  std::string atLimit;
  for (std::size_t i = 0; i < kMaxCommentLength; ++i) atLimit += i % 2 ? four : "é";
  ASSERT_TRUE(Comment(atLimit, CommentMode::New));
  const std::string refusal =
      ": 422 Validation Failed [{Resource:IssueComment Field:body Code:custom Message:body is "
      "too long (maximum is 65536 characters)}]";
  const auto posted = Comment(atLimit + "x", CommentMode::New);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().Message(),
            "POST " + github_.base() + "repos/o/r/issues/77/comments" + refusal);

  // The marker counts too: the edit of a body that fits only without it is refused alike.
  const std::int64_t id = github_.comments().Seed(77, "old\n" + kMarker);
  const auto edited = Comment(atLimit.substr(0, atLimit.size() - 5));
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().Message(), "PATCH " + github_.base() + "repos/o/r/issues/comments/" +
                                          std::to_string(id) + refusal);
  EXPECT_EQ(github_.comments().On(77).back().body, "old\n" + kMarker);
}

TEST_F(UpdateTest, NewModeNeverLists) {
  github_.comments().Seed(77, "old\n" + kMarker);
  ASSERT_TRUE(Comment("x", CommentMode::New));
  EXPECT_EQ(Requests(), (std::vector<std::string>{"GET /api/repos/o/r/pulls/123",
                                                  "POST /api/repos/o/r/issues/77/comments"}));
  EXPECT_EQ(github_.comments().On(77).back().body, "x");
}

}  // namespace
}  // namespace tallyvane::github
