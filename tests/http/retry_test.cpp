// Transient failures tried again, against loopback servers that fail once, twice or always:
// which methods, which statuses, Retry-After in both forms and too long, dropped and refused
// connections, the records each retry leaves, and the run deadline over it all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/hostile_server.h"
#include "http/http.h"
#include "http/policy_internal.h"
#include "standins/standin.h"
#include "support/log.h"

namespace tallyvane::http {
namespace {

using testing::HostileServer;
using testing::RawRequest;

// An answer the server gives: a status with its extra header lines, or a dropped connection.
struct Answer {
  Answer(int s, std::string h = {}) : status(s), headers(std::move(h)) {}  // NOLINT: implicit
  int status;  // 0: close the connection without a byte
  std::string headers;
};

// Serves `script` in order, its last answer over and over once the script is used up.
class Scripted {
 public:
  explicit Scripted(std::vector<Answer> script)
      : script_(std::move(script)), server_([this](int fd, const RawRequest&) {
          const std::size_t n = served_++;
          const Answer& a = script_[std::min(n, script_.size() - 1)];
          if (a.status == 0) return false;
          return HostileServer::Reply(fd, a.status, R"({"message":"m"})",
                                      "Content-Type: application/json\r\n" + a.headers);
        }) {}
  std::string url() const { return server_.url() + "/x"; }
  std::size_t requests() const { return server_.requests().size(); }

 private:
  std::vector<Answer> script_;
  std::atomic<std::size_t> served_{0};
  HostileServer server_;
};

// Records of the default logger while it lives, as their "msg" texts.
class Records {
 public:
  Records() : fd_(::open(dir_.path().c_str(), O_TMPFILE | O_RDWR, 0600)), logger_(fd_) {
    log::SetDefault(&logger_);
  }
  ~Records() {
    log::SetDefault(nullptr);
    ::close(fd_);
  }
  std::vector<std::string> messages() const {
    std::string text(1 << 16, '\0');
    const ssize_t n = ::pread(fd_, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find("\"msg\":\"");
      const std::size_t end = line.find('"', at + 7);
      out.push_back(line.substr(at + 7, end - at - 7));
    }
    return out;
  }

 private:
  testing::TempDir dir_;
  int fd_;
  log::Logger logger_;
};

Limits fast() {
  Limits limits;
  limits.retryBase = std::chrono::milliseconds(1);
  return limits;
}

Request request(const std::string& method, const std::string& url) {
  Request r;
  r.method = method;
  r.url = url;
  if (method != "GET") r.body = R"({"body":"x"})";
  return r;
}

std::string httpDate(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char out[64];
  std::strftime(out, sizeof out, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return out;
}

TEST(Retry, TransientAnswersAreAskedAgainAtMostThreeTimes) {
  const auto now = std::chrono::system_clock::now();
  const std::string past = "Retry-After: " + httpDate(now - std::chrono::hours(1)) + "\r\n";
  const std::string later = "Retry-After: " + httpDate(now + std::chrono::hours(1)) + "\r\n";
  const struct {
    const char* name;
    std::string method;
    std::vector<Answer> script;
    std::size_t requests;  // what reached the server
    int status;            // of the result; 0: a failure
  } cases[] = {
      {"502 once", "GET", {{502}, {200}}, 2, 200},
      {"503 twice", "GET", {{503}, {503}, {200}}, 3, 200},
      {"504 always", "GET", {{504}}, 3, 504},
      {"429 always", "GET", {{429}}, 3, 429},
      {"500 is no transient answer", "GET", {{500}, {200}}, 1, 500},
      {"404 neither", "GET", {{404}, {200}}, 1, 404},
      {"400 neither", "PATCH", {{400}, {200}}, 1, 400},
      {"PUT after 503", "PUT", {{503}, {200}}, 2, 200},
      {"PATCH after 502", "PATCH", {{502}, {502}, {200}}, 3, 200},
      {"Retry-After seconds", "GET", {{503, "Retry-After: 0\r\n"}, {200}}, 2, 200},
      {"Retry-After date passed", "GET", {{503, past}, {200}}, 2, 200},
      {"Retry-After over 30 s", "GET", {{503, "Retry-After: 31\r\n"}, {200}}, 1, 503},
      {"Retry-After date an hour on", "GET", {{429, later}, {200}}, 1, 429},
      {"Retry-After unreadable: back-off", "GET", {{503, "Retry-After: soon\r\n"}, {200}}, 2, 200},
      {"dropped connection", "GET", {{0}, {200}}, 2, 200},
      {"dropped twice", "PUT", {{0}, {0}, {200}}, 3, 200},
      {"dropped always", "GET", {{0}}, 3, 0},
      // A POST that the server may have acted on is never sent again.
      {"POST after 502", "POST", {{502}, {201}}, 1, 502},
      {"POST after 503 without Retry-After", "POST", {{503}, {201}}, 1, 503},
      {"POST dropped after it was sent", "POST", {{0}, {201}}, 1, 0},
      {"POST after 503 with Retry-After", "POST", {{503, "Retry-After: 0\r\n"}, {201}}, 2, 201},
      {"POST after 429 with Retry-After", "POST", {{429, "Retry-After: 0\r\n"}, {201}}, 2, 201},
      {"POST after 502 with Retry-After", "POST", {{502, "Retry-After: 0\r\n"}, {201}}, 1, 502},
      {"DELETE is not repeated", "DELETE", {{503}, {204}}, 1, 503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted server(c.script);
    Records records;
    Client client(Environment{}, std::nullopt, fast());
    const Result<Response> r = client.Do(request(c.method, server.url()));
    EXPECT_EQ(server.requests(), c.requests);
    if (c.status == 0) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->status, c.status);
    }
    // One record per retry, naming what it came after and the attempt it starts.
    const std::vector<std::string> got = records.messages();
    ASSERT_EQ(got.size(), c.requests - 1);
    for (std::size_t i = 0; i < got.size(); ++i) {
      const Answer& a = c.script[std::min(i, c.script.size() - 1)];
      const std::string after = a.status == 0 ? "" : std::to_string(a.status);
      EXPECT_TRUE(
          got[i].starts_with("retrying " + c.method + " " + server.url() + " after " + after))
          << got[i];
      EXPECT_TRUE(got[i].ends_with("(attempt " + std::to_string(i + 2) + " of 3)")) << got[i];
    }
  }
}

// Nothing listens: nothing was sent, so any method may be tried again; the record names the
// cause, and the last failure keeps its one-line text.
TEST(Retry, ARefusedConnectionIsTriedAgainForEveryMethod) {
  int port = 0;
  {
    testing::StandIn closed;  // a port that was free a moment ago
    port = closed.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  for (const std::string method : {"GET", "POST"}) {
    Records records;
    Client client(Environment{}, std::nullopt, fast());
    const Result<Response> r = client.Do(request(method, url));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with(detail::ErrorOp(method) + " \"" + url + "\": "))
        << r.error().Message();
    EXPECT_EQ(r.error().Message().find('\n'), std::string::npos);
    const std::vector<std::string> got = records.messages();
    ASSERT_EQ(got.size(), 2u) << method;
    EXPECT_TRUE(got[0].starts_with("retrying " + method + " " + url + " after ")) << got[0];
    EXPECT_NE(got[0].find("onnect"), std::string::npos) << got[0];  // the cause, not a status
    EXPECT_TRUE(got[1].ends_with("(attempt 3 of 3)")) << got[1];
  }
}

// No retry reaches past the run deadline: the failure at hand is the answer.
TEST(Retry, NoWaitGoesPastTheRunDeadline) {
  Scripted server(std::vector<Answer>{Answer(503)});
  Limits limits = fast();
  limits.retryBase = std::chrono::seconds(5);
  limits.run = std::chrono::seconds(2);
  Client client(Environment{}, std::nullopt, limits);
  const auto started = std::chrono::steady_clock::now();
  const Result<Response> r = client.Do(request("GET", server.url()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(server.requests(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(Retry, RetryAfterReadsSecondsAndHTTPDates) {
  using std::chrono::seconds;
  const auto now = std::chrono::sys_days{std::chrono::year{1994} / 11 / 6} + std::chrono::hours(8) +
                   std::chrono::minutes(49) + seconds(7);
  const struct {
    std::string value;
    std::optional<seconds> want;
  } cases[] = {
      {"0", seconds(0)},
      {" 120 ", seconds(120)},
      {"99999999999999999999999", seconds(std::int64_t{1} << 40)},
      {"Sun, 06 Nov 1994 08:49:37 GMT", seconds(30)},
      {"Sun, 06 Nov 1994 08:49:38 GMT", seconds(31)},
      {"Sun, 06 Nov 1994 08:00:00 GMT", seconds(0)},  // passed
      {"Mon, 07 Nov 1994 08:49:07 GMT", seconds(86400)},
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::RetryAfter(c.value, now), c.want) << c.value;
}

// A POST on a connection kept alive from an earlier request, read in full and then dropped
// without an answer: the server may have acted on it, so it is not sent again, neither by the
// retry rule nor by the HTTP library's own repeat of a request on a reused connection.
TEST(Retry, APostTakenOnAReusedConnectionIsNotSentAgain) {
  Scripted server({{200}, {0}, {201}});
  Records records;
  Client client(Environment{}, std::nullopt, fast());
  const Result<Response> first = client.Do(request("GET", server.url()));
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->status, 200);
  const Result<Response> posted = client.Do(request("POST", server.url()));
  EXPECT_FALSE(posted);
  EXPECT_EQ(server.requests(), 2u);
  EXPECT_EQ(records.messages(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallyvane::http
