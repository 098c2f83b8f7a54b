// A loopback GitHub for the pull-request comment tests: answers the pull-request fetch with a
// reply a test sets, keeps the comments as strictly as GitHub does (or answers with a reply a
// test sets), and records what arrives. Also a capture of the default logger's records.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "standins/github_comments.h"
#include "standins/standin.h"
#include "support/log.h"

namespace tallyvane::testing {

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool cutShort = false;  // promise more body than is sent, then drop the connection
};

class FakeGitHub {
 public:
  // The account of the tests' token: a personal one, which GET /user names.
  inline static const GitHubComments::User kViewer{"tallyvane-ci", 9001, "User"};

  FakeGitHub() {
    comments_.Configure([this] { return base(); });
    comments_.SetViewer(kViewer, true);
    auto& server = standIn_.server();
    // httplib decodes the path, so an owner or name with a "/" in it is found on the raw target.
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      if (req.path.ends_with("/user")) {
        if (user_) return answer(*user_, res);
        return comments_.Me(req, res);
      }
      if (const auto issue = issueOf(req, "GET"); issue && !list_) {
        return comments_.List(req, res, issue);
      }
      answer(issueOf(req, "GET") ? *list_ : pull(), res);
    });
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      if (comment_) return answer(*comment_, res);
      comments_.Create(req, res, issueOf(req, "POST"));
    });
    server.Patch(".*", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      if (edit_) return answer(*edit_, res);
      static const std::regex kEdit(R"(/issues/comments/(\d+)$)");
      std::smatch m;
      const std::string path = req.path;
      std::optional<std::int64_t> id;
      if (std::regex_search(path, m, kEdit)) id = std::stoll(m[1].str());
      comments_.Edit(req, res, id);
    });
    standIn_.Start();
  }

  void SetPull(Reply reply) {
    std::lock_guard lock(mu_);
    pull_ = std::move(reply);
  }
  // Answers every comment creation with `reply` instead of storing the comment.
  void SetComment(Reply reply) {
    std::lock_guard lock(mu_);
    comment_ = std::move(reply);
  }
  // Answers GET /user with `reply` instead of the token's account.
  void SetUser(Reply reply) {
    std::lock_guard lock(mu_);
    user_ = std::move(reply);
  }
  // Answers every comment edit with `reply` instead of editing.
  void SetEdit(Reply reply) {
    std::lock_guard lock(mu_);
    edit_ = std::move(reply);
  }
  // Answers every comment listing with `reply` instead of the stored comments.
  void SetList(Reply reply) {
    std::lock_guard lock(mu_);
    list_ = std::move(reply);
  }
  // The comments GitHub holds: seeded by a test, created and edited by the tool.
  GitHubComments& comments() { return comments_; }

  // The API base address, below a path prefix so tests see that paths are appended to it.
  std::string base() const { return standIn_.url() + "/api/"; }
  // What arrived, recorded before each answer went out, so a caller holding a response
  // finds its request here.
  std::vector<Recorded> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    requests_.push_back({req.method, req.target, req.path, req.headers, req.body, req.remote_port});
  }
  Reply pull() const {
    std::lock_guard lock(mu_);
    return pull_;
  }

  // The issue number of a comment list or creation request.
  static std::optional<std::int64_t> issueOf(const httplib::Request& req, std::string_view method) {
    if (req.method != method) return std::nullopt;
    static const std::regex kComments(R"(/issues/(\d+)/comments$)");
    std::smatch m;
    const std::string path = req.path;
    if (!std::regex_search(path, m, kComments)) return std::nullopt;
    return std::stoll(m[1].str());
  }

  static void answer(const Reply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.cutShort) {
      res.set_content_provider(reply.body.size() + 100, "application/json",
                               [body = reply.body](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(body.data(), body.size());
                                 return false;
                               });
    } else if (!reply.body.empty()) {
      res.set_content(reply.body, "application/json");
    }
  }

  mutable std::mutex mu_;
  std::vector<Recorded> requests_;
  Reply pull_{200, R"({"number":77})", {}};
  std::optional<Reply> comment_;
  std::optional<Reply> list_;
  std::optional<Reply> user_;
  std::optional<Reply> edit_;
  GitHubComments comments_;
  StandIn standIn_;
};

// Sends the default logger's records to a file for the life of the object.
class LogCapture {
 public:
  LogCapture()
      : fd_(::open((dir_ / "log").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600)), logger_(fd_) {
    log::SetDefault(&logger_);
  }
  ~LogCapture() {
    log::SetDefault(nullptr);
    ::close(fd_);
  }
  std::string text() const { return ReadFile(dir_ / "log"); }

 private:
  TempDir dir_;
  int fd_;
  log::Logger logger_;
};

// 2024-05-01 13:00:00 UTC.
inline constexpr std::int64_t kFixedSeconds = 1714568400;

inline std::chrono::system_clock::time_point FixedTime() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(kFixedSeconds));
}

}  // namespace tallyvane::testing
