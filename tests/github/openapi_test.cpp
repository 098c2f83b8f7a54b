// Checks the requests the comment stage sends against the five operations of GitHub's official
// OpenAPI description, as cut out by extract-openapi.sh into openapi-fixture.json.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_github.h"
#include "github/github.h"
#include "github/github_internal.h"
#include "support/json.h"
#include "support/text.h"

namespace tallyvane::github {
namespace {

using testing::FakeGitHub;
using testing::Recorded;

// A parse failure is recorded with EXPECT because gtest's ASSERT macros can only be used in
// functions returning void. The caller then gets a default json::Value in place of the fixture.
json::Value LoadFixture() {
  const auto fixture = json::Parse(
      testing::ReadFile(std::string(TALLYVANE_SOURCE_DIR) + "/tests/github/openapi-fixture.json"));
  EXPECT_TRUE(fixture.has_value()) << fixture.error().Message();
  return fixture.value_or(json::Value());
}

// A missing key and a value of another type both read as the empty string, so callers compare
// without a null check. The type test matters because a number also keeps its spelling in `text`:
// without it, 7 would read as "7".
std::string Text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.Find(key);
  return v != nullptr && v->IsString() ? v->text : std::string();
}

// Empty segments are kept, so "/user" gives "" and "user", and a string without a slash gives one
// segment. Paths and templates go through the same function, so their leading empty segments line
// up.
std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos;
       start = slash + 1) {
    out.emplace_back(path.substr(start, slash - start));
  }
  out.emplace_back(path.substr(start));
  return out;
}

// An integer is judged by its spelling, not its value: 77 passes, while 77.0 and 1e3 do not. A
// type name not listed here, such as the "" that Text returns for a missing "type", matches
// nothing, so a gap in the fixture fails the check.
bool HasJSONType(const json::Value& v, std::string_view type) {
  if (type == "string") return v.IsString();
  if (type == "integer") return v.IsNumber() && v.text.find_first_of(".eE") == std::string::npos;
  if (type == "object") return v.IsObject();
  return false;
}

// `target` (below the base path) fills `pathTemplate`, its parameters taking `want`'s values.
void ExpectPathFills(const std::string& target, const json::Value& operation,
                     const std::map<std::string, std::string>& want) {
  const auto segments = Split(target);
  const auto templ = Split(Text(operation, "path"));
  // Equal lengths are needed before the loop below uses one index for both lists. A failed ASSERT
  // returns from this helper alone, and the calling test goes on to the next request.
  ASSERT_EQ(segments.size(), templ.size()) << target;
  std::map<std::string, std::string> types;
  for (const auto& p : operation.Find("pathParameters")->items) {
    types[Text(p, "name")] = Text(p, "type");
  }
  for (std::size_t i = 0; i < templ.size(); ++i) {
    if (!templ[i].starts_with('{')) {
      EXPECT_EQ(segments[i], templ[i]) << target;
      continue;
    }
    // Drops the braces: "{owner}" has 7 characters, so substr(1, 5) gives "owner".
    const std::string name = templ[i].substr(1, templ[i].size() - 2);
    // Stops at a placeholder the fixture does not describe. Otherwise types[name] further down
    // would insert an empty type and skip the digit check without a word.
    ASSERT_TRUE(types.count(name)) << name;
    // The segment is compared as it was sent, still percent-encoded, so `want` has to hold encoded
    // values. A placeholder with no entry in `want` makes at() throw.
    EXPECT_EQ(segments[i], want.at(name)) << name;
    if (types[name] == "integer") {
      EXPECT_EQ(segments[i].find_first_not_of("0123456789"), std::string::npos) << name;
    }
  }
}

// The fixture's operations by operationId.
std::map<std::string, const json::Value*> Operations(const json::Value& fixture) {
  std::map<std::string, const json::Value*> byID;
  // The map points into the fixture's own items, so the fixture must outlive the map and stay
  // unchanged; both tests keep it in a local for that reason. If an operationId came twice, the
  // later operation would win.
  for (const auto& op : fixture.Find("operations")->items) byID[Text(op, "operationId")] = &op;
  return byID;
}

// The operation a recorded request is an instance of: the one whose method matches and whose
// path template has as many segments (the five differ in one or the other).
const json::Value* OperationOf(const std::map<std::string, const json::Value*>& ops,
                               const Recorded& r) {
  // Cuts off "/api" and the query. In "/api/repos/o/r/issues/77/comments?per_page=100" the '?' is
  // at 33, so 29 characters are taken from index 4. Without a query find returns npos, and substr
  // stops at the end of the string.
  const std::string path = r.target.substr(4, r.target.find('?') - 4);
  for (const auto& [id, op] : ops) {
    const auto templ = Split(Text(*op, "path"));
    const auto segments = Split(path);
    if (Text(*op, "method") != r.method || templ.size() != segments.size()) continue;
    bool fits = true;
    for (std::size_t i = 0; i < templ.size(); ++i) {
      // A placeholder accepts whatever stands in its place, while the other segments must be
      // equal. Whether the placeholders hold the right values is left to ExpectPathFills.
      fits = fits && (templ[i].starts_with('{') || templ[i] == segments[i]);
    }
    if (fits) return op;
  }
  return nullptr;
}

// The request body is the described record: the content type, the required members, only
// described members of the described types.
void ExpectDescribedBody(const Recorded& r, const json::Value& operation,
                         const std::string& wantBody) {
  const json::Value& described = *operation.Find("requestBody");
  std::vector<std::string> contentTypes;
  for (const auto& t : described.Find("contentTypes")->items) contentTypes.push_back(t.text);
  // The header is compared whole, so a Content-Type with a charset parameter would match only if
  // the fixture listed it in that form.
  EXPECT_NE(std::find(contentTypes.begin(), contentTypes.end(), r.Header("Content-Type")),
            contentTypes.end());
  const auto sent = json::Parse(r.body);
  ASSERT_TRUE(sent.has_value()) << sent.error().Message();
  // The body must be known to be an object before its members are looked up and walked below.
  ASSERT_TRUE(HasJSONType(*sent, Text(described, "type")));
  for (const auto& required : described.Find("required")->items) {
    EXPECT_NE(sent->Find(required.text), nullptr) << required.text;
  }
  const json::Value& properties = *described.Find("properties");
  for (const auto& [name, value] : sent->members) {
    const json::Value* property = properties.Find(name);
    // ASSERT, since `property` is dereferenced on the next step.
    ASSERT_NE(property, nullptr) << "member not in the description: " << name;
    EXPECT_TRUE(HasJSONType(value, Text(*property, "type"))) << name;
  }
  // Stricter than the description, which may allow further members: "body" is the one member sent.
  // The count is asserted first because members[0] is read next.
  ASSERT_EQ(sent->members.size(), 1u);
  EXPECT_EQ(sent->members[0].first, "body");
  EXPECT_EQ(sent->members[0].second.text, wantBody);
}

TEST(OpenAPI, RequestsMatchGitHubsDescription) {
  const json::Value fixture = LoadFixture();
  ASSERT_TRUE(Text(fixture, "source").starts_with("@octokit/openapi@"));
  const auto ops = Operations(fixture);
  // Checked up front because ops.at() below throws on a missing id, which would say less than this
  // message does.
  for (const char* id : {"pulls/get", "issues/create-comment", "issues/list-comments",
                         "issues/update-comment", "users/get-authenticated"}) {
    ASSERT_TRUE(ops.count(id)) << id;
  }

  // The space in the owner makes encoding visible: a path carrying the raw name would not match.
  // The expected value comes from PercentEncode itself, so this test shows where it is applied,
  // not that its output is right.
  const std::string owner = PercentEncode("my org"), repo = PercentEncode("tool.x");
  // The numbers differ on purpose of telling them apart: 123 comes from the pull request's URL, 77
  // from the answer to pulls/get, and 1000002 is the id of the second comment seeded below. Using
  // the pull number in a comment path would fail here.
  const std::map<std::string, std::string> want = {{"owner", owner},
                                                   {"repo", repo},
                                                   {"pull_number", "123"},
                                                   {"issue_number", "77"},
                                                   {"comment_id", "1000002"}};
  // The URL says "my-org" but the user name says "my org". The expected paths use the latter, so
  // an owner taken from the URL would fail.
  const Environment env{{"GITHUB_TOKEN=t", "TORVEL_PROJECT_USERNAME=my org",
                         "TORVEL_PROJECT_REPONAME=tool.x",
                         "TORVEL_PULL_REQUEST=https://github.com/my-org/tool.x/pull/123"}};
  // New mode (fetch, create), then update mode (fetch, the token's account, list, edit of the
  // marked comment).
  FakeGitHub github;
  github.SetPull({200, R"({"number":77,"title":"t"})", {}});
  github.comments().Seed(77, "someone else's");
  // This is the comment the update run has to pick. The one posted by the New run before it is
  // newer but carries no marker, so it is passed over.
  github.comments().Seed(77, std::string("earlier\n") + std::string(forge::kDefaultMarker));
  for (CommentMode mode : {CommentMode::New, CommentMode::Update}) {
    http::Client client{Environment{}};
    ASSERT_TRUE(commentOnGithubPR(client, *ci::Detect(env).change, github.base(), "<b>hi</b>\n",
                                  nullptr, mode));
  }
  const auto requests = github.requests();
  // Two requests from the New run and four from the Update run. The count is asserted because
  // wantOps[i] and the fixed indices 1, 4 and 5 below depend on it.
  ASSERT_EQ(requests.size(), 6u);
  const std::vector<std::string> wantOps = {"pulls/get",
                                            "issues/create-comment",
                                            "pulls/get",
                                            "users/get-authenticated",
                                            "issues/list-comments",
                                            "issues/update-comment"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Recorded& r = requests[i];
    ASSERT_TRUE(r.target.starts_with("/api/")) << r.target;
    const json::Value* op = OperationOf(ops, r);
    ASSERT_NE(op, nullptr) << r.method << " " << r.target;
    EXPECT_EQ(Text(*op, "operationId"), wantOps[i]) << r.target;
    ExpectPathFills(r.target.substr(4, r.target.find('?') - 4), *op, want);
    // A null "requestBody" marks an operation that takes no body. The two writes do take one, and
    // their bodies are checked after the loop.
    if (op->Find("requestBody")->IsNull()) {
      EXPECT_EQ(r.body, "") << r.target;
    }
  }
  // New mode sends the HTML as it is. Update mode adds a line break and the marker, even though
  // this HTML already ends with a line break, hence the two in the second expectation.
  ExpectDescribedBody(requests[1], *ops.at("issues/create-comment"), "<b>hi</b>\n");
  ExpectDescribedBody(requests[5], *ops.at("issues/update-comment"),
                      "<b>hi</b>\n\n" + std::string(forge::kDefaultMarker));

  // The list is asked for in the largest described page size, by a described query parameter.
  const std::string& list = requests[4].target;
  // Must hold before the substr below, which throws when its start is npos.
  ASSERT_NE(list.find('?'), std::string::npos);
  std::vector<std::string> query;
  for (const auto& q : ops.at("issues/list-comments")->Find("queryParameters")->items) {
    query.push_back(Text(q, "name"));
  }
  // The query is compared in full, so a further parameter on the first page's request would fail
  // too.
  EXPECT_EQ(list.substr(list.find('?')), "?per_page=100");
  EXPECT_NE(std::find(query.begin(), query.end(), "per_page"), query.end());
}

TEST(OpenAPI, RecordsReadAreTheDescribedIntegers) {
  const json::Value fixture = LoadFixture();
  const auto ops = Operations(fixture);
  const json::Value& response = *ops.at("pulls/get")->Find("response");
  const json::Value* number = response.Find("properties")->Find("number");
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(Text(*number, "type"), "integer");
  ASSERT_EQ(response.Find("required")->items.size(), 1u);
  EXPECT_EQ(response.Find("required")->items[0].text, "number");
  // What the description promises is what the decoder takes.
  EXPECT_EQ(detail::pullRequestNumber(R"({"number":42})").value_or(-1), 42);

  // The list: an array of objects whose "id" is a required integer and whose "body", when
  // there, is a string; its pages are linked in the Link header.
  const json::Value& listed = *ops.at("issues/list-comments")->Find("response");
  EXPECT_EQ(Text(listed, "type"), "array");
  ASSERT_EQ(listed.Find("headers")->items.size(), 1u);
  EXPECT_EQ(listed.Find("headers")->items[0].text, "Link");
  const json::Value& item = *listed.Find("items");
  EXPECT_EQ(Text(item, "type"), "object");
  EXPECT_EQ(Text(*item.Find("properties")->Find("id"), "type"), "integer");
  EXPECT_EQ(Text(*item.Find("properties")->Find("body"), "type"), "string");
  ASSERT_EQ(item.Find("required")->items.size(), 1u);
  EXPECT_EQ(item.Find("required")->items[0].text, "id");
  const std::string marker(forge::kDefaultMarker);
  const std::string author = R"("user":{"login":"me","type":"User"})";
  // The decoder gives an optional id inside a result that may be an error. value_or folds an error
  // into "no comment", so both outcomes differ from 5. The second record, with neither body nor
  // user, must be passed over without an error.
  EXPECT_EQ(detail::lastMarkedComment(
                R"([{"id":5,"body":")" + marker + R"(",)" + author + R"(},{"id":6}])",
                forge::Marker(marker, kMarkerLine), detail::CommentOwner{"me"})
                .value_or(std::nullopt),
            5);

  // Whose comment it is: the author's login and kind, in the list as from /user, whose
  // refusals (an installation token's) are described answers, not faults.
  const json::Value& user = *item.Find("properties")->Find("user");
  const json::Value& me = *ops.at("users/get-authenticated")->Find("response");
  // With no alternatives the loop below would check the list's user alone and still pass.
  ASSERT_FALSE(me.Find("oneOf")->items.empty());
  std::vector<const json::Value*> accounts = {&user};
  for (const auto& a : me.Find("oneOf")->items) accounts.push_back(&a);
  for (const json::Value* a : accounts) {
    EXPECT_EQ(Text(*a, "type"), "object");
    EXPECT_EQ(Text(*a->Find("properties")->Find("login"), "type"), "string");
    EXPECT_EQ(Text(*a->Find("properties")->Find("type"), "type"), "string");
    ASSERT_EQ(a->Find("required")->items.size(), 2u);
  }
  EXPECT_TRUE(user.Find("nullable")->boolean) << "a deleted account's comment has no user";
  std::vector<std::string> refusals;
  for (const auto& r : ops.at("users/get-authenticated")->Find("refusals")->items) {
    refusals.push_back(r.text);
  }
  // The order counts in this comparison. A 404 from /user is not described, although update mode
  // treats it like these two, as update_test.cpp shows.
  EXPECT_EQ(refusals, (std::vector<std::string>{"401", "403"}));
  http::Response answer;
  answer.status = 200;
  answer.body = R"({"login":"me","type":"User"})";
  const auto owner = detail::commentOwner(answer, "u");
  ASSERT_TRUE(owner) << owner.error().Message();
  EXPECT_EQ(owner->login, "me");

  const json::Value& edited = *ops.at("issues/update-comment")->Find("response");
  // The fixture keeps the status as a string; Text would return "" for a number.
  EXPECT_EQ(Text(edited, "status"), "200");
  EXPECT_EQ(Text(*edited.Find("properties")->Find("id"), "type"), "integer");
}

}  // namespace
}  // namespace tallyvane::github
