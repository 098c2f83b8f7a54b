// Checks the requests the comment stage sends against the two operations of GitHub's official
// OpenAPI description, as cut out by extract-openapi.sh into openapi-fixture.json.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_github.h"
#include "github/github.h"
#include "support/json.h"
#include "support/text.h"

namespace tallyvane::github {
namespace {

using testing::FakeGitHub;
using testing::Recorded;

json::Value LoadFixture() {
  const auto fixture = json::Parse(
      testing::ReadFile(std::string(TALLYVANE_SOURCE_DIR) + "/tests/github/openapi-fixture.json"));
  EXPECT_TRUE(fixture.has_value()) << fixture.error().Message();
  return fixture.value_or(json::Value());
}

std::string Text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.Find(key);
  return v != nullptr && v->IsString() ? v->text : std::string();
}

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
    const std::string name = templ[i].substr(1, templ[i].size() - 2);
    ASSERT_TRUE(types.count(name)) << name;
    EXPECT_EQ(segments[i], want.at(name)) << name;
    if (types[name] == "integer") {
      EXPECT_EQ(segments[i].find_first_not_of("0123456789"), std::string::npos) << name;
    }
  }
}

TEST(OpenAPI, RequestsMatchGitHubsDescription) {
  const json::Value fixture = LoadFixture();
  ASSERT_TRUE(Text(fixture, "source").starts_with("@octokit/openapi@"));
  std::map<std::string, const json::Value*> byMethod;
  for (const auto& op : fixture.Find("operations")->items) byMethod[Text(op, "method")] = &op;
  ASSERT_TRUE(byMethod.count("GET") && byMethod.count("POST"));

  FakeGitHub github;
  github.SetPull({200, R"({"number":77,"title":"t"})", {}});
  const Environment env{{"GITHUB_TOKEN=t", "TORVEL_PROJECT_USERNAME=my org",
                         "TORVEL_PROJECT_REPONAME=tool.x",
                         "TORVEL_PULL_REQUEST=https://github.com/my-org/tool.x/pull/123"}};
  http::Client client{Environment{}};
  ASSERT_TRUE(commentOnGithubPR(client, DetectCI(env), github.base(), "<b>hi</b>\n").has_value());
  const auto requests = github.requests();
  ASSERT_EQ(requests.size(), 2u);

  const std::string owner = PercentEncode("my org"), repo = PercentEncode("tool.x");
  for (const Recorded& r : requests) {
    ASSERT_TRUE(byMethod.count(r.method)) << r.method;
    ASSERT_TRUE(r.target.starts_with("/api/")) << r.target;
    ExpectPathFills(
        r.target.substr(4), *byMethod[r.method],
        {{"owner", owner}, {"repo", repo}, {"pull_number", "123"}, {"issue_number", "77"}});
  }

  // The pull-request fetch sends no body; the comment sends exactly the described record.
  EXPECT_TRUE(byMethod["GET"]->Find("requestBody")->IsNull());
  EXPECT_EQ(requests[0].body, "");
  const json::Value& described = *byMethod["POST"]->Find("requestBody");
  std::vector<std::string> contentTypes;
  for (const auto& t : described.Find("contentTypes")->items) contentTypes.push_back(t.text);
  EXPECT_NE(std::find(contentTypes.begin(), contentTypes.end(), requests[1].Header("Content-Type")),
            contentTypes.end());
  const auto sent = json::Parse(requests[1].body);
  ASSERT_TRUE(sent.has_value()) << sent.error().Message();
  ASSERT_TRUE(HasJSONType(*sent, Text(described, "type")));
  for (const auto& required : described.Find("required")->items) {
    EXPECT_NE(sent->Find(required.text), nullptr) << required.text;
  }
  const json::Value& properties = *described.Find("properties");
  for (const auto& [name, value] : sent->members) {
    const json::Value* property = properties.Find(name);
    ASSERT_NE(property, nullptr) << "member not in the description: " << name;
    EXPECT_TRUE(HasJSONType(value, Text(*property, "type"))) << name;
  }
  ASSERT_EQ(sent->members.size(), 1u);
  EXPECT_EQ(sent->members[0].first, "body");
  EXPECT_EQ(sent->members[0].second.text, "<b>hi</b>\n");
}

TEST(OpenAPI, PullRequestNumberIsTheDescribedInteger) {
  const json::Value fixture = LoadFixture();
  const json::Value* get = nullptr;
  for (const auto& op : fixture.Find("operations")->items) {
    if (Text(op, "method") == "GET") get = &op;
  }
  ASSERT_NE(get, nullptr);
  const json::Value& response = *get->Find("response");
  const json::Value* number = response.Find("properties")->Find("number");
  ASSERT_NE(number, nullptr);
  EXPECT_EQ(Text(*number, "type"), "integer");
  ASSERT_EQ(response.Find("required")->items.size(), 1u);
  EXPECT_EQ(response.Find("required")->items[0].text, "number");
  // What the description promises is what the decoder takes.
  EXPECT_EQ(detail::pullRequestNumber(R"({"number":42})").value_or(-1), 42);
}

}  // namespace
}  // namespace tallyvane::github
