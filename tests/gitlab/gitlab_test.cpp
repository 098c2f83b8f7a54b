// The GitLab layer's pure pieces: the failure text of each kind of error body, which note of a
// list counts as ours, and the kept fuzz inputs replayed.
#include <gtest/gtest.h>

#include <string>

#include "gitlab/gitlab.h"
#include "gitlab/gitlab_internal.h"
#include "replay.h"
#include "targets/gitlab_target.h"

namespace tallyvane::gitlab {
namespace {

TEST(FailureText, MessageErrorOrNothing) {
  constexpr char kURL[] = "https://gitlab.example.com/api/v4/user";
  struct Case {
    int status;
    std::string body, want;  // want follows "GET URL: "
  } cases[] = {
      {401, R"({"message":"401 Unauthorized"})", "401 Unauthorized"},
      {404, R"({"message":"Not found"})", "404 Not found"},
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
    const auto found = detail::lastOwnNote(c.list, 42, kNoteMarker);
    ASSERT_TRUE(found) << c.name << ": " << found.error().Message();
    EXPECT_EQ(*found, c.want) << c.name;
  }
  for (const char* bad : {"{}", "[1]", R"([{"body":3}])", "[", ""}) {
    EXPECT_FALSE(detail::lastOwnNote(bad, 42, kNoteMarker)) << bad;
  }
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
