// The GitLab layer: the failure text of each kind of error body, which note of a list counts
// as ours, the kept fuzz inputs replayed, and a server that redirects writes and loops its list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gitlab/gitlab.h"
#include "gitlab/gitlab_internal.h"
#include "replay.h"
#include "standins/standin.h"
#include "support/text.h"
#include "targets/gitlab_target.h"

namespace tallyvane::gitlab {
namespace {

const forge::Marker kMarker(forge::kDefaultMarker, kMarkerLine);

TEST(FailureText, MessageErrorOrNothing) {
  constexpr char kURL[] = "https://gitlab.example.com/api/v4/user";
  struct Case {
    int status;
    std::string body, want;  // want follows "GET URL: "
  } cases[] = {
      {401, R"({"message":"401 Unauthorized"})", "401 Unauthorized"},
      {404, R"({"message":"Not found"})", "404 Not found"},
      {401, R"({"message":"401 "})", "401"},
      {401, R"({"message":"401 \t "})", "401"},
      {400, R"({"message":"4001 things"})", "400 4001 things"},
      {400, R"({"message":{"note":["is too long"]},"error":"x"})",
       R"(400 {"note":["is too long"]})"},
      {422, R"({"message":[ "a", 1 , {"b" : null} ]})", R"(422 ["a",1,{"b":null}])"},
      {400, R"({"error":"body is missing"})", "400 body is missing"},
      {400, R"({"message":7,"error":"e"})", "400 e"},
      {500, "<html>oops</html>", "500"},
      {500, R"(["message"])", "500"},
      {503, "", "503"},
  };
  for (const auto& c : cases) {
    http::Response response;
    response.status = c.status;
    response.body = c.body;
    EXPECT_EQ(detail::failureText("GET", kURL, response),
              std::string("GET ") + kURL + ": " + c.want)
        << c.body;
  }
}

// The token is masked before a long message is cut, so no first part of it shows where the
// cut falls inside it.
TEST(FailureText, TheTokenIsMaskedBeforeTheMessageIsCut) {
  const std::string token = "glpat-TOKEN0123456789abc";
  http::Response response;
  response.status = 401;
  response.body = R"({"message":")" + std::string(kMaxQuotedBody - 10, 'x') + token + R"("})";
  const std::string text =
      detail::failureText("GET", "https://gitlab.example.com/api/v4/user", response, token);
  EXPECT_EQ(text.find("glpat"), std::string::npos) << text.substr(text.size() - 40);
  EXPECT_TRUE(text.ends_with(std::string(10, 'x') + "[redacted]")) << text.substr(text.size() - 40);
}

TEST(LastOwnNote, OnlyTheUsersOwnMarkedNonSystemNote) {
  const auto note = [](int id, const char* body, const char* system, int author) {
    return "{\"id\":" + std::to_string(id) + ",\"body\":" + body + ",\"system\":" + system +
           ",\"author\":{\"id\":" + std::to_string(author) + "}}";
  };
  struct Case {
    const char* name;
    std::string list;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"empty", "[]", std::nullopt},
      {"ours", "[" + note(1, R"("x\n<!-- tallyvane -->")", "false", 42) + "]", 1},
      {"the marker alone", "[" + note(1, R"("<!-- tallyvane -->")", "false", 42) + "]", 1},
      {"trailing line break", "[" + note(1, R"("x\n<!-- tallyvane -->\n")", "false", 42) + "]", 1},
      {"the last counts",
       "[" + note(1, R"("<!-- tallyvane -->")", "false", 42) + "," +
           note(2, R"("<!-- tallyvane -->")", "false", 42) + "]",
       2},
      {"system", "[" + note(1, R"("<!-- tallyvane -->")", "true", 42) + "]", std::nullopt},
      {"system unknown", R"([{"id":1,"body":"<!-- tallyvane -->","author":{"id":42}}])",
       std::nullopt},
      {"another author", "[" + note(1, R"("<!-- tallyvane -->")", "false", 7) + "]", std::nullopt},
      {"marker inside a line", "[" + note(1, R"("x <!-- tallyvane -->")", "false", 42) + "]",
       std::nullopt},
      {"marker not last", "[" + note(1, R"("<!-- tallyvane -->\nmore")", "false", 42) + "]",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = detail::lastOwnNote(c.list, 42, kMarker);
    ASSERT_TRUE(found) << c.name << ": " << found.error().Message();
    EXPECT_EQ(*found, c.want) << c.name;
  }
  for (const char* bad : {"{}", "[1]", R"([{"body":3}])", "[", ""}) {
    EXPECT_FALSE(detail::lastOwnNote(bad, 42, kMarker)) << bad;
  }
}

// A GitLab that links its note list back to its first page: the walk reads each page once and
// edits the note of ours it found. (Redirected writes: tests/forge.)
TEST(Notes, ALoopingListIsReadOnce) {
  testing::StandIn server;
  const std::string mr = "/api/v4/projects/5/merge_requests/9";
  const std::string first = mr + "/notes?per_page=100&sort=asc&order_by=created_at";
  server.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v4/user") return res.set_content(R"({"id":42})", "application/json");
    if (req.path == mr + "/notes") {
      res.set_header("Link", "<" + server.url() + first + ">; rel=\"next\"");
      return res.set_content(
          R"([{"id":7,"system":false,"author":{"id":42},"body":"old\n<!-- tallyvane -->"}])",
          "application/json");
    }
    res.set_content(R"({"id":1,"iid":9})", "application/json");
  });
  server.server().Put(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":7})", "application/json");
  });
  server.Start();

  ci::ChangeRequest change;
  change.forge = ci::ForgeKind::GitLab;
  change.apiBase = server.url() + "/api/v4";
  change.token = "glpat-secret-token";
  change.repo = "5";
  change.number.iid = "9";
  http::Client client{Environment{}};
  ASSERT_TRUE(OpenForge(client, change)->Comment("<p>new</p>", forge::CommentMode::Update));
  std::vector<std::string> seen;
  for (const auto& r : server.requests()) seen.push_back(r.method + " " + r.target);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET " + first), 1) << "one list request";
  EXPECT_EQ(seen.back(), "PUT " + mr + "/notes/7");
}

}  // namespace
}  // namespace tallyvane::gitlab

namespace tallyvane::fuzz {
namespace {

TEST(FuzzInputs, GitLabResponse) {
  ReplayKeptInputs("gitlab", CheckGitLabResponse);
}

}  // namespace
}  // namespace tallyvane::fuzz
