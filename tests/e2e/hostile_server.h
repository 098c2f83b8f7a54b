// A loopback HTTP/1.1 server for answers no well-behaved server gives: redirects into bad
// places, bodies without end, compression bombs, echoed credentials. Each request is handed
// to a handler that writes its own answer on the socket; requests are recorded. Runs on its
// own thread, one connection at a time, keeping a connection open for further requests.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "http/raw_server.h"
#include "standins/golden.h"
#include "standins/standin.h"

namespace tallyvane::testing {

struct RawRequest {
  std::string method;
  std::string target;
  std::string head;
  std::string body;
};

class HostileServer {
 public:
  // Writes the answer to `req` on `fd`; false closes the connection afterwards.
  using Handler = std::function<bool(int fd, const RawRequest& req)>;

  // Listens on a free loopback port.
  explicit HostileServer(Handler handler)
      : handler_(std::move(handler)), server_([this](int fd) { serve(fd); }) {}

  std::string url() const { return server_.url(); }  // "http://127.0.0.1:PORT"

  std::vector<RawRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // A complete answer with a Content-Length.
  static bool Reply(int fd, int status, const std::string& body,
                    const std::string& headers = "Content-Type: application/json\r\n") {
    RawServer::Send(fd, "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + headers +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    return true;
  }

  static bool Redirect(int fd, int status, const std::string& location) {
    return Reply(fd, status, "", "Location: " + location + "\r\n");
  }

  // Sends `head` and then whatever `next` produces, until it returns empty text or the
  // client has gone away.
  static bool Stream(int fd, const std::string& head, const std::function<std::string()>& next) {
    if (!sendAll(fd, head)) return false;
    for (std::string piece = next(); !piece.empty(); piece = next()) {
      if (!sendAll(fd, piece)) return false;
    }
    return false;
  }

 private:
  static bool sendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  void serve(int fd) {
    for (;;) {
      RawRequest req;
      req.head = RawServer::ReadHead(fd);
      if (req.head.find("\r\n\r\n") == std::string::npos) return;
      const std::size_t sp1 = req.head.find(' ');
      const std::size_t sp2 = req.head.find(' ', sp1 + 1);
      req.method = req.head.substr(0, sp1);
      req.target = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t length = 0;
      const std::string lower = lowered(req.head);
      if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::stoul(req.head.substr(at + 17));
      }
      while (req.body.size() < length) {
        char buf[4096];
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, length - req.body.size()));
        if (n <= 0) return;
        req.body.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
      }
      if (!handler_(fd, req)) return;
    }
  }

  static std::string lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
  }

  Handler handler_;
  mutable std::mutex mu_;
  std::vector<RawRequest> requests_;
  RawServer server_;  // last: its thread starts once everything it uses exists
};

// The answers of well-behaved services, for the one a test leaves alone: Braintrust finds
// experiment e1 and serves the worked-example summary; GitHub finds the pull request and
// takes the comment.
inline bool GoodBraintrust(int fd, const RawRequest& req) {
  if (req.target.starts_with("/v1/experiment?")) {
    return HostileServer::Reply(fd, 200, R"({"objects":[{"id":"e1"}]})");
  }
  return HostileServer::Reply(fd, 200, std::string(kExampleSummary));
}

inline bool GoodGitHub(int fd, const RawRequest& req) {
  // An installation token, as in Actions, may not ask who it is.
  if (req.method == "GET" && req.target == "/user") {
    return HostileServer::Reply(fd, 403, R"({"message":"Resource not accessible by integration"})");
  }
  if (req.method == "GET") return HostileServer::Reply(fd, 200, R"({"number":7})");
  return HostileServer::Reply(fd, 201, R"({"id":1})");
}

}  // namespace tallyvane::testing
