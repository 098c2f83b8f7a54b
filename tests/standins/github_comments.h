// The issue comments of a loopback GitHub, as strict as GitHub's own: the list in pages with
// a Link header, creation and editing, the token's account (GET /user) and each comment's
// author, and GitHub's answers for bodies it refuses (a body over 65,536 characters among them).
// Shared by the unit-test fake, the end-to-end tests and the demo's stand-in. Thread-safe: the
// server's workers share one store under a lock.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"
#include "support/text.h"

namespace tallyvane::testing {

class GitHubComments {
 public:
  // An account as GitHub shows it on a comment: type "User" for a person, "Bot" for an app.
  struct User {
    std::string login;
    std::int64_t id = 0;
    std::string type = "User";
  };
  // The account of Actions' GITHUB_TOKEN, which comments as the app's bot.
  static User ActionsBot() { return {"github-actions[bot]", 41898282, "Bot"}; }

  struct Comment {
    std::int64_t id = 0;
    std::int64_t issue = 0;
    std::string body;
    User author;
    std::string repository = "acme/bot";  // OWNER/REPO, for its html_url
  };

  // GitHub's limit on a comment body, in characters (Unicode code points).
  static constexpr std::size_t kMaxBody = 65536;
  // What GitHub says about a body over that limit.
  static constexpr char kTooLong[] =
      R"({"message":"Validation Failed","errors":[{"resource":"IssueComment","code":"custom",)"
      R"json("field":"body","message":"body is too long (maximum is 65536 characters)"}],)json"
      R"("documentation_url":"https://docs.github.com/rest/issues/comments#create-an-issue-comment",)"
      R"("status":"422"})";
  static constexpr char kNotFound[] =
      R"({"message":"Not Found","documentation_url":"https://docs.github.com/rest","status":"404"})";
  // What GitHub says when an installation token asks who it is.
  static constexpr char kNotAccessible[] =
      R"({"message":"Resource not accessible by integration","documentation_url":)"
      R"("https://docs.github.com/rest/users/users#get-the-authenticated-user","status":"403"})";
  static constexpr char kNoAuth[] =
      R"({"message":"Requires authentication","documentation_url":)"
      R"("https://docs.github.com/rest/users/users#get-the-authenticated-user","status":"401"})";

  // Sets the API's base address for the page links (ending in "/"), and who is told of every
  // body stored.
  void Configure(std::function<std::string()> base,
                 std::function<void(const Comment&)> saved = nullptr) {
    base_ = std::move(base);
    saved_ = std::move(saved);
  }

  // The account every token belongs to, the author of what the tool posts. One that cannot
  // read /user is an installation (403 there, as for Actions' GITHUB_TOKEN), else a personal
  // token. Until set: Actions' bot.
  void SetViewer(User viewer, bool readsUser) {
    std::lock_guard lock(mu_);
    viewer_ = std::move(viewer);
    readsUser_ = readsUser;
  }

  // Serves, below `prefix` ("" or a path such as "/api"), the token's account (GET /user), the
  // comment list of an issue (GET .../issues/N/comments, also in the repository-id form of
  // GitHub's page links), creation (POST .../issues/N/comments) and editing (PATCH
  // .../issues/comments/ID).
  void Install(httplib::Server& server, const std::string& prefix) {
    server.Get(prefix + "/user",
               [this](const httplib::Request& req, httplib::Response& res) { Me(req, res); });
    const std::string repo = prefix + R"((?:/repos/[^/]+/[^/]+|/repositories/\d+))";
    server.Get(repo + R"(/issues/(\d+)/comments)",
               [this](const httplib::Request& req, httplib::Response& res) {
                 List(req, res, number(req.matches[1].str()));
               });
    server.Post(prefix + R"(/repos/[^/]+/[^/]+/issues/(\d+)/comments)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  Create(req, res, number(req.matches[1].str()));
                });
    server.Patch(prefix + R"(/repos/[^/]+/[^/]+/issues/comments/(\d+))",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   Edit(req, res, number(req.matches[1].str()));
                 });
  }

  // GitHub's pages of the comments of `issue`: per_page up to 100 (30 when not given), page
  // from 1, and a Link header with the neighbours and the last page.
  void List(const httplib::Request& req, httplib::Response& res,
            std::optional<std::int64_t> issue) {
    if (!issue) return answer(res, 404, kNotFound);
    std::int64_t perPage = 30, page = 1;
    if (req.has_param("per_page")) perPage = number(req.get_param_value("per_page")).value_or(30);
    if (req.has_param("page")) page = number(req.get_param_value("page")).value_or(1);
    perPage = std::clamp<std::int64_t>(perPage, 1, 100);
    page = std::max<std::int64_t>(page, 1);
    const std::vector<Comment> all = On(*issue);
    const std::int64_t total = static_cast<std::int64_t>(all.size());
    const std::int64_t last = std::max<std::int64_t>(1, (total + perPage - 1) / perPage);
    std::string body = "[";
    for (std::int64_t i = (page - 1) * perPage; i < std::min(total, page * perPage); ++i) {
      if (body.size() > 1) body += ',';
      body += record(all[static_cast<std::size_t>(i)]);
    }
    body += "]";
    const auto link = [&](std::int64_t to, const char* rel) {
      return "<" + base_() + "repositories/1296269/issues/" + std::to_string(*issue) +
             "/comments?per_page=" + std::to_string(perPage) + "&page=" + std::to_string(to) +
             ">; rel=\"" + rel + "\"";
    };
    std::vector<std::string> links;
    if (page > 1) links.push_back(link(page - 1, "prev"));
    if (page < last) links.push_back(link(page + 1, "next"));
    if (page < last) links.push_back(link(last, "last"));
    if (page > 1) links.push_back(link(1, "first"));
    std::string header;
    for (const std::string& l : links) header += (header.empty() ? "" : ", ") + l;
    if (!header.empty()) res.set_header("Link", header);
    answer(res, 200, body);
  }

  // GET /user: the token's account, or GitHub's refusal.
  void Me(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization").empty()) return answer(res, 401, kNoAuth);
    std::lock_guard lock(mu_);
    if (!readsUser_) return answer(res, 403, kNotAccessible);
    std::string body = userRecord(viewer_);
    body.insert(body.size() - 1, ",\"name\":null,\"created_at\":\"2020-01-01T00:00:00Z\"");
    answer(res, 200, body);
  }

  // A new comment on `issue`, after GitHub's checks of the body.
  void Create(const httplib::Request& req, httplib::Response& res,
              std::optional<std::int64_t> issue) {
    store(req, res, issue, std::nullopt);
  }

  // The new body of comment `id`, after the same checks.
  void Edit(const httplib::Request& req, httplib::Response& res, std::optional<std::int64_t> id) {
    if (!id) return answer(res, 404, kNotFound);
    store(req, res, std::nullopt, id);
  }

  // Puts a comment on `issue` as if `author` (the token's account when not given) had posted
  // it; returns its id.
  std::int64_t Seed(std::int64_t issue, std::string body, std::optional<User> author = {}) {
    std::lock_guard lock(mu_);
    comments_.push_back({nextID_++, issue, std::move(body), author.value_or(viewer_)});
    return comments_.back().id;
  }

  // The comments of `issue`, oldest first.
  std::vector<Comment> On(std::int64_t issue) const {
    std::lock_guard lock(mu_);
    std::vector<Comment> out;
    for (const Comment& c : comments_) {
      if (c.issue == issue) out.push_back(c);
    }
    return out;
  }

 private:
  static std::optional<std::int64_t> number(std::string_view digits) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
  }

  static void answer(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json; charset=utf-8");
  }

  // OWNER/REPO of a ".../repos/OWNER/REPO/..." request path.
  static std::string repositoryOf(const std::string& path) {
    const std::size_t at = path.find("/repos/");
    if (at == std::string::npos) return "acme/bot";
    const std::size_t owner = at + 7;
    const std::size_t slash = path.find('/', owner);
    const std::size_t end = slash == std::string::npos ? slash : path.find('/', slash + 1);
    return path.substr(owner, end == std::string::npos ? std::string::npos : end - owner);
  }

  // The simple-user record GitHub puts on a comment.
  static std::string userRecord(const User& u) {
    std::string out = "{\"login\":";
    json::AppendString(out, u.login);
    out += ",\"id\":" + std::to_string(u.id) + ",\"node_id\":\"U_" + std::to_string(u.id) +
           "\",\"type\":";
    json::AppendString(out, u.type);
    return out + ",\"site_admin\":false}";
  }

  std::string record(const Comment& c) const {
    std::string out = "{\"id\":" + std::to_string(c.id) + ",\"node_id\":\"IC_" +
                      std::to_string(c.id) + "\",\"body\":";
    json::AppendString(out, c.body);
    out += ",\"html_url\":";
    json::AppendString(out, "https://github.com/" + c.repository + "/pull/" +
                                std::to_string(c.issue) + "#issuecomment-" + std::to_string(c.id));
    return out + ",\"user\":" + userRecord(c.author) + "}";
  }

  // Stores a body for a new comment on `issue` or for comment `id`, or gives GitHub's refusal.
  void store(const httplib::Request& req, httplib::Response& res, std::optional<std::int64_t> issue,
             std::optional<std::int64_t> id) {
    const auto parsed = json::Parse(req.body);
    if (!parsed || !parsed->IsObject()) {
      return answer(res, 400,
                    R"({"message":"Problems parsing JSON","documentation_url":)"
                    R"("https://docs.github.com/rest/issues/comments","status":"400"})");
    }
    const json::Value* text = parsed->Find("body");
    if (text == nullptr || !text->IsString()) {
      return answer(res, 422,
                    R"({"message":"Validation Failed","errors":[{"resource":"IssueComment",)"
                    R"("code":"missing_field","field":"body"}],"documentation_url":)"
                    R"("https://docs.github.com/rest/issues/comments","status":"422"})");
    }
    if (CodePointCount(text->text) > kMaxBody) return answer(res, 422, kTooLong);
    Comment saved;
    {
      std::lock_guard lock(mu_);
      if (id) {
        const auto found = std::find_if(comments_.begin(), comments_.end(),
                                        [&](const Comment& c) { return c.id == *id; });
        if (found == comments_.end()) return answer(res, 404, kNotFound);
        found->body = text->text;
        saved = *found;
      } else {
        if (!issue) return answer(res, 404, kNotFound);
        comments_.push_back({nextID_++, *issue, text->text, viewer_, repositoryOf(req.path)});
        saved = comments_.back();
      }
    }
    if (saved_) saved_(saved);
    answer(res, id ? 200 : 201, record(saved));
  }

  mutable std::mutex mu_;
  std::vector<Comment> comments_;
  std::int64_t nextID_ = 1000001;
  User viewer_ = ActionsBot();
  bool readsUser_ = false;
  std::function<std::string()> base_ = [] { return std::string("https://api.github.com/"); };
  std::function<void(const Comment&)> saved_;
};

}  // namespace tallyvane::testing
