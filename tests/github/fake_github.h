// A loopback GitHub for the pull-request comment tests: answers the pull-request fetch and
// the comment creation with replies a test sets, and records what arrives. Also a capture
// of the default logger's records.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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
  FakeGitHub() {
    standIn_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, pull_, res);
    });
    standIn_.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      answer(req, comment_, res);
    });
    standIn_.Start();
  }

  void SetPull(Reply reply) {
    std::lock_guard lock(mu_);
    pull_ = std::move(reply);
  }
  void SetComment(Reply reply) {
    std::lock_guard lock(mu_);
    comment_ = std::move(reply);
  }

  // The API base address, below a path prefix so tests see that paths are appended to it.
  std::string base() const { return standIn_.url() + "/api/"; }
  // What arrived, recorded before each answer went out, so a caller holding a response
  // finds its request here.
  std::vector<Recorded> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void answer(const httplib::Request& req, const Reply& reply, httplib::Response& res) {
    std::lock_guard lock(mu_);
    requests_.push_back({req.method, req.target, req.path, req.headers, req.body, req.remote_port});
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
  Reply comment_{201, R"({"id":1})", {}};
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
