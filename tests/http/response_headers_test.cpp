// How the client reads a response head off the wire: interim 1xx blocks, folded lines and
// trailers. The GitHub rate-limit refusal reads these headers, so a stray block or trailer
// must never reach them. Answers are written byte for byte by a raw loopback server.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/http.h"
#include "http/raw_server.h"

namespace tallyvane::http {
namespace {

using tallyvane::testing::RawServer;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Plays fixed answers to a Client byte for byte and compares the status, headers and body it
// reports. Each row has its own RawServer, whose script reads the request head, sends the answer
// and returns, whereupon the server closes the connection. This helper flattens the headers into
// name and value pairs in their stored order, so the comparison also covers order, repeats and the
// spelling of names.
Fields fieldsOf(const Response& response) {
  Fields out;
  for (const Header& h : response.headers) out.emplace_back(h.name, h.value);
  return out;
}

TEST(ResponseHead, BlocksFoldsAndTrailers) {
  struct Case {
    const char* name;
    std::string answer;  // everything the server sends after reading the request head
    int status;          // 0: no response at all
    // A folded line is trimmed and joined to the value before it by one space, so three lines
    // become "first second third". Blanks within a line stay, as in "spaced  value".
    Fields headers;
    // Holds the decoded body: chunks of 2 and 3 bytes give "ok!!!". The fields after the 0 chunk
    // are trailers, so the remaining count stays 9 and does not turn into 0.
    std::string body;
  } cases[] = {
      {"interim block is dropped",
       "HTTP/1.1 100 Continue\r\nX-RateLimit-Remaining: 0\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Final: yes\r\n\r\nok",
       200,
       {{"Content-Length", "2"}, {"X-Final", "yes"}},
       "ok"},
      {"several interim blocks, each with headers",
       "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
       "HTTP/1.1 102 Processing\r\nX-RateLimit-Reset: 1\r\n\r\n"
       "HTTP/1.1 201 Created\r\nX-RateLimit-Remaining: 7\r\nContent-Length: 0\r\n\r\n",
       201,
       {{"X-RateLimit-Remaining", "7"}, {"Content-Length", "0"}},
       ""},
      {"folded lines continue the previous value",
       "HTTP/1.1 200 OK\r\nX-Folded: first\r\n   second \r\n\tthird\r\n"
       "X-After: kept\r\nContent-Length: 0\r\n\r\n",
       200,
       {{"X-Folded", "first second third"}, {"X-After", "kept"}, {"Content-Length", "0"}},
       ""},
      {"trailers after a chunked body are no headers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-RateLimit-Remaining\r\n"
       "X-RateLimit-Remaining: 9\r\n\r\n"
       "2\r\nok\r\n3\r\n!!!\r\n0\r\nX-RateLimit-Remaining: 0\r\nX-Late: 1\r\n\r\n",
       200,
       {{"Transfer-Encoding", "chunked"},
        {"Trailer", "X-RateLimit-Remaining"},
        {"X-RateLimit-Remaining", "9"}},
       "ok!!!"},
      {"blanks trimmed, names as sent, repeats kept in order",
       "HTTP/1.1 404 Not Found\r\nx-lower:   spaced  value \t\r\nX-Empty:\r\n"
       "Set-Thing: a\r\nSet-Thing: b\r\nContent-Length: 1\r\n\r\n!",
       404,
       {{"x-lower", "spaced  value"},
        {"X-Empty", ""},
        {"Set-Thing", "a"},
        {"Set-Thing", "b"},
        {"Content-Length", "1"}},
       "!"},
      {"an interim block alone is no response",
       "HTTP/1.1 100 Continue\r\nX-RateLimit-Remaining: 0\r\n\r\n",
       0,
       {},
       ""},
      {"bare LF line ends",
       "HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nX-A: 1\n  2\nContent-Length: 0\n\n",
       200,
       {{"X-A", "1 2"}, {"Content-Length", "0"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script runs on the server's thread and reads c by reference. The server's destructor
    // joins that thread at the end of each round, while c is still alive.
    RawServer server([&](int fd) {
      // Reading the request first matters: closing a socket with unread input can reset the
      // connection and cost the client part of the answer.
      RawServer::ReadHead(fd);
      RawServer::Send(fd, c.answer);
    });
    // With an empty environment no proxy is chosen, so the bytes come straight from the raw
    // server.
    Client client{Environment{}};
    const auto res = client.Do(Request{"GET", server.url() + "/head", {}, ""});
    if (c.status == 0) {
      ASSERT_FALSE(res) << res->status;
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test. The cause after the colon is left open.
      EXPECT_EQ(res.error().Message().rfind("Get \"" + server.url() + "/head\": ", 0), 0u)
          << res.error().Message();
      continue;
    }
    ASSERT_TRUE(res) << res.error().Message();
    // A body error travels inside a response that otherwise counts as a success, so it needs its
    // own check.
    EXPECT_FALSE(res->bodyError) << res->bodyError->Message();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(fieldsOf(*res), c.headers);
    EXPECT_EQ(res->body, c.body);
  }
}

}  // namespace
}  // namespace tallyvane::http
