// The loopback GitLab refuses and answers as GitLab does: a table of requests and the status
// and body each gets, then the page headers and links, and what the store and its log keep.
#include "standins/gitlab.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "standins/standin.h"

namespace tallyvane::testing {
namespace {

constexpr char kBotToken[] = "glpat-bot-4711-secret";
constexpr char kAdaToken[] = "glpat-ada-secret";
constexpr std::int64_t kBot = 4242, kAda = 17, kProject = 4711;

class GitLabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gitlab_.Configure([this] { return server_.url() + "/api/v4"; });
    gitlab_.Install(server_.server(), "/api/v4");
    gitlab_.AddUser({kBot, "project_4711_bot_1f2e", "evals bot", true});
    gitlab_.AddUser({kAda, "ada", "Ada Lovelace"});
    gitlab_.AddToken(kBotToken, kBot);
    gitlab_.AddToken(kAdaToken, kAda);
    gitlab_.AddProject(kProject, "evals/rerank");
    gitlab_.AddMergeRequest(kProject, 7, "Rerank passages", kAda);
    gitlab_.AddMergeRequest(kProject, 8, "Other work", kAda);
    gitlab_.Seed(kProject, 7, kAda, "Looks good");                       // 3000001
    gitlab_.Seed(kProject, 7, kAda, "added 1 commit", /*system=*/true);  // 3000002
    gitlab_.Seed(kProject, 7, kBot, "score 0.91\n<!-- tallyvane -->");   // 3000003
    gitlab_.Seed(kProject, 8, kBot, "on another merge request");         // 3000004
    server_.Start();
  }

  httplib::Result send(const std::string& method, const std::string& target,
                       httplib::Headers headers, const std::string& body = "",
                       const std::string& type = "application/json") {
    httplib::Client client(server_.url());
    client.set_url_encode(false);
    httplib::Request req;
    req.method = method;
    req.path = target;
    req.headers = std::move(headers);
    if (method != "GET") {
      req.body = body;
      req.set_header("Content-Type", type);
    }
    return client.send(req);
  }

  StandIn server_;
  GitLab gitlab_;
};

// The header lines of the answer to a GET of `target`, read off the socket: httplib's client
// would hand over header values URL-decoded, and a page link's %2F would pass unseen.
std::string rawHeaders(int port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                "PRIVATE-TOKEN: " + kBotToken + "\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, n);
    }
  }
  ::close(fd);
  return answer.substr(0, answer.find("\r\n\r\n") + 2);
}

const httplib::Headers kAsBot{{"PRIVATE-TOKEN", kBotToken}};
const httplib::Headers kAsAda{{"PRIVATE-TOKEN", kAdaToken}};

TEST_F(GitLabTest, AnswersAndRefusalsAsGitLabGivesThem) {
  const std::string mr = "/api/v4/projects/4711/merge_requests/7";
  const std::string notes = mr + "/notes";
  struct Case {
    std::string name, method, target;
    httplib::Headers headers;
    std::string body, type;
    int status;
    std::string want;  // the whole answer, or for a 2xx a part of it
  };
  const std::vector<Case> cases = {
      {"no token", "GET", "/api/v4/user", {}, "", "", 401, GitLab::kUnauthorized},
      {"wrong token",
       "GET",
       "/api/v4/user",
       {{"PRIVATE-TOKEN", "glpat-nope"}},
       "",
       "",
       401,
       GitLab::kUnauthorized},
      {"empty token", "POST", notes, {{"PRIVATE-TOKEN", ""}}, "", "", 401, GitLab::kUnauthorized},
      {"the token's user, as a bearer token",
       "GET",
       "/api/v4/user",
       {{"Authorization", std::string("Bearer ") + kBotToken}},
       "",
       "",
       200,
       R"({"id":4242,"username":"project_4711_bot_1f2e","name":"evals bot")"},
      {"merge request by id", "GET", mr, kAsBot, "", "", 200,
       R"({"id":90001,"iid":7,"project_id":4711,"title":"Rerank passages")"},
      {"merge request's author and note count", "GET", mr, kAsBot, "", "", 200,
       R"("user_notes_count":2,"upvotes":0,"downvotes":0,"author":{"id":17,"username":"ada",)"},
      {"merge request by encoded path, any case", "GET",
       "/api/v4/projects/Evals%2FRerank/merge_requests/7", kAsBot, "", "", 200,
       "\"web_url\":\"" + server_.url() + "/evals/rerank/-/merge_requests/7\""},
      {"a path's slash unencoded", "GET", "/api/v4/projects/evals/rerank/merge_requests/7", kAsBot,
       "", "", 404, GitLab::kRouteNotFound},
      {"unknown project", "GET", "/api/v4/projects/4712/merge_requests/7", kAsBot, "", "", 404,
       GitLab::kProjectNotFound},
      {"unknown merge request", "GET", "/api/v4/projects/4711/merge_requests/9/notes", kAsBot, "",
       "", 404, GitLab::kNotFound},
      {"iid not a number", "GET", "/api/v4/projects/4711/merge_requests/seven", kAsBot, "", "", 400,
       R"({"error":"merge_request_iid is invalid"})"},
      {"bad sort", "GET", notes + "?sort=newest", kAsBot, "", "", 400,
       R"({"error":"sort does not have a valid value"})"},
      {"no body", "POST", notes, kAsBot, R"({"text":"hi"})", "application/json", 400,
       GitLab::kBodyMissing},
      {"no body before an unknown merge request", "POST",
       "/api/v4/projects/4711/merge_requests/9/notes", kAsBot, "{}", "application/json", 400,
       GitLab::kBodyMissing},
      {"body of another letter case", "POST", notes, kAsBot, R"({"Body":"hi"})", "application/json",
       400, GitLab::kBodyMissing},
      {"blank body", "POST", notes, kAsBot, R"({"body":" \n"})", "application/json", 400,
       GitLab::kBlank},
      {"1,000,001 characters", "POST", notes, kAsBot,
       R"({"body":")" + std::string(GitLab::kMaxBody + 1, 'x') + "\"}", "application/json", 400,
       GitLab::kTooLong},
      {"1,000,000 characters in 2,000,000 bytes", "POST", notes, kAsBot,
       [] {
         std::string body = R"({"body":")";
         for (std::size_t i = 0; i < GitLab::kMaxBody; ++i) body += "\u00e9";
         return body + "\"}";
       }(),
       "application/json", 201, R"("author":{"id":4242,)"},
      {"form-encoded body", "POST", notes, kAsBot, "body=hi+there%21",
       "application/x-www-form-urlencoded", 201, R"("body":"hi there!")"},
      {"multipart body", "POST", notes, kAsBot,
       "--XyZ\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\nfrom a form\r\n--XyZ--\r\n",
       "multipart/form-data; boundary=XyZ", 201, R"("body":"from a form")"},
      {"a note on an unknown merge request", "POST", "/api/v4/projects/4711/merge_requests/9/notes",
       kAsBot, R"({"body":"hi"})", "application/json", 404, GitLab::kNotFound},
      {"own note edited", "PUT", notes + "/3000003", kAsBot, R"({"body":"score 0.93"})",
       "application/json", 200, R"("body":"score 0.93")"},
      {"another author's note", "PUT", notes + "/3000001", kAsBot, R"({"body":"x"})",
       "application/json", 403, GitLab::kForbidden},
      {"a system note, by its own user", "PUT", notes + "/3000002", kAsAda, R"({"body":"x"})",
       "application/json", 403, GitLab::kForbidden},
      {"a note of another merge request", "PUT", notes + "/3000004", kAsBot, R"({"body":"x"})",
       "application/json", 404, GitLab::kNotFound},
      {"no body before the note is looked up", "PUT", notes + "/3999999", kAsBot, "",
       "application/json", 400, GitLab::kBodyMissing},
      {"notes are not deleted here", "DELETE", notes + "/3000003", kAsBot, "", "", 404,
       GitLab::kRouteNotFound},
      {"unknown route", "GET", "/api/v4/projects", kAsBot, "", "", 404, GitLab::kRouteNotFound},
  };
  for (const Case& c : cases) {
    const auto res = send(c.method, c.target, c.headers, c.body, c.type);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.status < 300) {
      EXPECT_NE(res->body.find(c.want), std::string::npos) << c.name << ": " << res->body;
    } else {
      EXPECT_EQ(res->body, c.want) << c.name;
    }
  }
}

TEST_F(GitLabTest, ListsNotesInPagesWithGitLabsHeaders) {
  gitlab_.SetPageLimit(2);
  gitlab_.Seed(kProject, 7, kAda, "fourth");
  gitlab_.Seed(kProject, 7, kAda, "fifth");
  const std::string path = "/api/v4/projects/evals%2Frerank/merge_requests/7/notes";
  const auto link = [&](int page) {
    return "<" + server_.url() + path +
           "?id=evals%2Frerank&noteable_id=7&order_by=created_at&page=" + std::to_string(page) +
           "&per_page=2&sort=asc>";
  };
  std::string head =
      rawHeaders(server_.port(), path + "?per_page=100&sort=asc&order_by=created_at");
  EXPECT_NE(head.find("\r\nLink: " + link(2) + R"(; rel="next", )" + link(1) +
                      R"(; rel="first", )" + link(3) + R"(; rel="last")" + "\r\n"),
            std::string::npos)
      << head;
  for (const char* line : {"X-Page: 1", "X-Next-Page: 2", "X-Prev-Page: ", "X-Per-Page: 2",
                           "X-Total: 5", "X-Total-Pages: 3"}) {
    EXPECT_NE(head.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line;
  }
  auto res = send("GET", path + "?per_page=100&sort=asc&order_by=created_at", kAsBot);
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find(R"("id":3000002,"type":null,"body":"added 1 commit")"),
            std::string::npos);
  EXPECT_NE(res->body.find(R"("system":true,"noteable_id":90001,"noteable_type":"MergeRequest")"),
            std::string::npos);

  // The last page, reached by the link a client follows (which repeats id and noteable_id).
  const std::string last = link(3);
  const std::string lastTarget =
      last.substr(1 + server_.url().size(), last.size() - 2 - server_.url().size());
  head = rawHeaders(server_.port(), lastTarget);
  EXPECT_NE(head.find("\r\nLink: " + link(2) + R"(; rel="prev", )" + link(1) +
                      R"(; rel="first", )" + link(3) + R"(; rel="last")" + "\r\n"),
            std::string::npos)
      << head;
  EXPECT_NE(head.find("\r\nX-Next-Page: \r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nX-Prev-Page: 2\r\n"), std::string::npos);
  res = send("GET", lastTarget, kAsBot);
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find(R"("body":"fifth")"), std::string::npos);
  EXPECT_EQ(res->body.find(R"("body":"fourth")"), std::string::npos);

  // Without sort=asc GitLab gives the newest first, 20 to a page unless capped.
  gitlab_.SetPageLimit(100);
  res = send("GET", path, kAsBot);
  ASSERT_TRUE(res);
  EXPECT_LT(res->body.find("fifth"), res->body.find("Looks good"));
  EXPECT_EQ(res->get_header_value("X-Per-Page"), "20");
}

TEST_F(GitLabTest, KeepsNotesAndLogsRequestsWithoutCredentials) {
  std::vector<std::string> saved;
  gitlab_.Configure([this] { return server_.url() + "/api/v4"; },
                    [&saved](const GitLab::Note& n) { saved.push_back(n.body); });
  const std::string notes = "/api/v4/projects/4711/merge_requests/7/notes";
  ASSERT_EQ(send("POST", notes, kAsBot, R"({"body":"new \u2713"})")->status, 201);
  ASSERT_EQ(send("PUT", notes + "/3000003", {{"Authorization", "Bearer glpat-bot-4711-secret"}},
                 R"({"body":"edited"})")
                ->status,
            200);
  ASSERT_EQ(send("PUT", notes + "/3000001", kAsBot, R"({"body":"not mine"})")->status, 403);

  const auto on = gitlab_.On(kProject, 7);
  ASSERT_EQ(on.size(), 4u);
  EXPECT_EQ(on[2].body, "edited");
  EXPECT_NE(on[2].updatedAt, on[2].createdAt);
  EXPECT_EQ(on[0].body, "Looks good");
  EXPECT_EQ(on[3].body, "new \u2713");
  EXPECT_EQ(on[3].authorID, kBot);
  EXPECT_EQ(saved, (std::vector<std::string>{"new \u2713", "edited"}));

  const auto log = gitlab_.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, notes);
  EXPECT_EQ(log[0].body, R"({"body":"new \u2713"})");
  EXPECT_EQ(log[0].Header("Private-Token"), "<redacted>");
  EXPECT_EQ(log[0].status, 201);
  EXPECT_EQ(log[1].Header("Authorization"), "<redacted>");
  EXPECT_EQ(log[2].status, 403);
  for (const auto& entry : log) {
    for (const auto& [name, value] : entry.headers) {
      EXPECT_EQ(value.find("secret"), std::string::npos) << name;
    }
  }
}

}  // namespace
}  // namespace tallyvane::testing
