// The HTTP client against real loopback servers: what goes out, what comes back, redirects,
// and the ways a request can fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "http/http.h"
#include "http/raw_server.h"
#include "http/request.h"
#include "standins/standin.h"

namespace tallyvane::http {
namespace {

using tallyvane::testing::Gzip;
using tallyvane::testing::RawServer;
using tallyvane::testing::Recorded;
using tallyvane::testing::Req;
using tallyvane::testing::StandIn;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The stand-in records a request only after answering it, so the client can be faster.
std::vector<Recorded> awaitRequests(const StandIn& s, std::size_t n) {
  for (int i = 0; i < 500 && s.requests().size() < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return s.requests();
}

Client makeClient() {
  return Client(Environment{});
}

TEST(ClientTest, SendsCallerHeadersAndLibcurlDefaults) {
  StandIn s;
  s.server().Get("/v1/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-First", "1");
    res.set_header("X-Second", "2");
    res.set_content("hello", "text/plain");
  });
  s.Start();
  Client client = makeClient();
  auto res = client.Do(Req("GET", s.url() + "/v1/x?a=b%20c",
                           {{"Accept", "application/json"}, {"Authorization", "Bearer "}}));
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello");
  EXPECT_EQ(res->url, s.url() + "/v1/x?a=b%20c");
  EXPECT_EQ(res->HeaderValue("x-first"), "1");
  EXPECT_FALSE(res->bodyError);

  auto reqs = awaitRequests(s, 1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/v1/x?a=b%20c");
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  EXPECT_TRUE(reqs[0].HasHeader("Authorization"));  // sent even with an empty credential
  EXPECT_THAT(reqs[0].Header("Authorization"), StartsWith("Bearer"));
  EXPECT_THAT(reqs[0].Header("User-Agent"), StartsWith("libcurl/"));
  EXPECT_EQ(reqs[0].Header("Accept-Encoding"), "gzip");
  EXPECT_FALSE(reqs[0].HasHeader("Cookie"));
  EXPECT_FALSE(reqs[0].HasHeader("Content-Length"));
  EXPECT_EQ(reqs[0].body, "");
}

TEST(ClientTest, PostCarriesBodyAndOnlyTheCallersHeaders) {
  StandIn s;
  s.server().Post("/c", [](const httplib::Request&, httplib::Response& res) { res.status = 201; });
  s.Start();
  Client client = makeClient();
  // Large enough that libcurl would otherwise ask for "Expect: 100-continue".
  const std::string big(2 << 20, 'b');
  auto typed =
      client.Do(Req("POST", s.url() + "/c",
                    {{"User-Agent", "tallyvane-test/1"}, {"Content-Type", "application/json"}},
                    "{\"body\":\"x\"}\n"));
  auto untyped = client.Do(Req("POST", s.url() + "/c", {}, big));
  ASSERT_TRUE(typed) << typed.error().Message();
  ASSERT_TRUE(untyped) << untyped.error().Message();
  EXPECT_EQ(typed->status, 201);

  auto reqs = awaitRequests(s, 2);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "{\"body\":\"x\"}\n");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("Content-Length"), "13");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "tallyvane-test/1");
  EXPECT_EQ(reqs[1].body.size(), big.size());
  EXPECT_FALSE(reqs[1].HasHeader("Content-Type"));
  EXPECT_FALSE(reqs[1].HasHeader("Expect"));
}

TEST(ClientTest, RequestsOfOneClientShareOneConnection) {
  StandIn s;
  s.server().Get("/n", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  s.Start();
  Client client = makeClient();
  for (int i = 0; i < 3; ++i) {
    auto res = client.Do(Req("GET", s.url() + "/n"));
    ASSERT_TRUE(res) << res.error().Message();
  }
  ASSERT_EQ(awaitRequests(s, 3).size(), 3u);
  EXPECT_EQ(s.connections(), 1);
}

TEST(ClientTest, PathIsSentAsGiven) {
  StandIn s;
  s.server().Get(".*", [](const httplib::Request&, httplib::Response&) {});
  s.Start();
  Client client = makeClient();
  ASSERT_TRUE(client.Do(Req("GET", s.url() + "/v1/experiment/../summarize?x=1")));
  auto reqs = awaitRequests(s, 1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/experiment/../summarize?x=1");
}

TEST(ClientTest, GzipBodiesArriveDecompressed) {
  const std::string plain = std::string(5000, 'a') + "{\"scores\":{}}";
  StandIn s;
  s.server().Get("/gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(Gzip(plain), "application/octet-stream");
  });
  s.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content("this is not gzip data", "application/octet-stream");
  });
  s.Start();
  Client client = makeClient();

  auto good = client.Do(Req("GET", s.url() + "/gz"));
  ASSERT_TRUE(good) << good.error().Message();
  EXPECT_EQ(good->body, plain);
  EXPECT_FALSE(good->bodyError);
  EXPECT_EQ(good->HeaderValue("Content-Encoding"), "gzip");

  auto bad = client.Do(Req("GET", s.url() + "/broken"));
  ASSERT_TRUE(bad) << bad.error().Message();  // status and headers did arrive
  EXPECT_EQ(bad->status, 200);
  ASSERT_TRUE(bad->bodyError);
  EXPECT_FALSE(bad->bodyError->Message().empty());
}

// A stand-in whose /redirect answers with ?status= and a Location to ?to= (none when absent),
// and whose /chain/N/I redirects (307) until I reaches N.
void addRedirectRoutes(StandIn& s) {
  auto redirect = [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.get_param_value("status"));
    if (req.has_param("to")) res.set_header("Location", req.get_param_value("to"));
  };
  s.server().Get("/redirect", redirect);
  s.server().Post("/redirect", redirect);
  auto chain = [](const httplib::Request& req, httplib::Response& res) {
    const int total = std::stoi(req.matches[1]);
    const int at = std::stoi(req.matches[2]);
    if (at < total) {
      res.status = 307;
      res.set_header("Location", "/chain/" + std::to_string(total) + "/" + std::to_string(at + 1));
    } else {
      res.set_content("done", "text/plain");
    }
  };
  s.server().Get(R"(/chain/(\d+)/(\d+))", chain);
  s.server().Post(R"(/chain/(\d+)/(\d+))", chain);
  auto echo = [](const httplib::Request&, httplib::Response& res) {
    res.set_content("arrived", "text/plain");
  };
  s.server().Get("/echo", echo);
  s.server().Post("/echo", echo);
}

TEST(ClientTest, RedirectsChangeMethodAndBodyByStatus) {
  struct Case {
    int status;
    const char* wantMethod;
    bool keepsBody;
  };
  const Case cases[] = {
      {301, "GET", false}, {302, "GET", false}, {303, "GET", false},
      {307, "POST", true}, {308, "POST", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    StandIn s;
    addRedirectRoutes(s);
    s.Start();
    Client client = makeClient();
    auto res = client.Do(Req("POST",
                             s.url() + "/redirect?status=" + std::to_string(c.status) + "&to=/echo",
                             {{"Content-Type", "text/plain"}}, "payload"));
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "arrived");
    EXPECT_EQ(res->url, s.url() + "/echo");
    auto reqs = awaitRequests(s, 2);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].method, c.wantMethod);
    EXPECT_EQ(reqs[1].body, c.keepsBody ? "payload" : "");
    EXPECT_EQ(reqs[1].HasHeader("Content-Type"), c.keepsBody);
    EXPECT_EQ(reqs[1].HasHeader("Content-Length"), c.keepsBody);

    // A write that must stay a write gets the method-changing redirect back as its answer.
    http::Request keep =
        Req("POST", s.url() + "/redirect?status=" + std::to_string(c.status) + "&to=/echo",
            {{"Content-Type", "text/plain"}}, "payload");
    keep.keepMethod = true;
    auto kept = client.Do(keep);
    ASSERT_TRUE(kept) << kept.error().Message();
    EXPECT_EQ(kept->status, c.keepsBody ? 200 : c.status);
    EXPECT_EQ(awaitRequests(s, c.keepsBody ? 4 : 3).size(), c.keepsBody ? 4u : 3u);
  }
}

TEST(ClientTest, AuthorizationFollowsOnlyToTheSameHostAndPort) {
  StandIn first, other;
  addRedirectRoutes(first);
  addRedirectRoutes(other);
  first.Start();
  other.Start();
  const std::string port = std::to_string(first.port());
  struct Case {
    std::string to;
    StandIn* arrivesAt;
    bool keepsAuthorization;
  };
  const Case cases[] = {
      {"/echo", &first, true},                                // relative, same host
      {"http://127.0.0.1:" + port + "/echo", &first, true},   // absolute, same host
      {"http://localhost:" + port + "/echo", &first, false},  // another host name
      {other.url() + "/echo", &other, false},                 // same host, other port
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const std::size_t before = c.arrivesAt->requests().size();
    Client client = makeClient();
    auto request =
        Req("GET", first.url() + "/redirect?status=302&to=" + c.to,
            {{"Authorization", "Bearer k"}, {"PRIVATE-TOKEN", "glpat-k"}, {"X-Other", "kept"}});
    request.credentialHeaders = {"Private-Token"};
    auto res = client.Do(request);
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->body, "arrived");
    auto reqs = awaitRequests(*c.arrivesAt, before + (c.arrivesAt == &first ? 2 : 1));
    // The stand-in records each request from its own thread once answered, so the redirect
    // may be recorded after the request it led to.
    const auto echo = std::find_if(reqs.begin() + static_cast<std::ptrdiff_t>(before), reqs.end(),
                                   [](const Recorded& r) { return r.path == "/echo"; });
    ASSERT_NE(echo, reqs.end());
    const Recorded& last = *echo;
    EXPECT_EQ(last.HasHeader("Authorization"), c.keepsAuthorization);
    EXPECT_EQ(last.HasHeader("PRIVATE-TOKEN"), c.keepsAuthorization) << "a named credential";
    EXPECT_EQ(last.Header("X-Other"), "kept");
  }
}

TEST(ClientTest, TenRedirectsAreFollowedAndAnEleventhFails) {
  StandIn s;
  addRedirectRoutes(s);
  s.Start();
  Client client = makeClient();
  auto ten = client.Do(Req("GET", s.url() + "/chain/10/0"));
  ASSERT_TRUE(ten) << ten.error().Message();
  EXPECT_EQ(ten->body, "done");
  EXPECT_EQ(ten->url, s.url() + "/chain/10/10");

  auto eleven = client.Do(Req("POST", s.url() + "/chain/11/0", {}, "body"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().Message(),
            "Post \"" + s.url() + "/chain/11/11\": stopped after 10 redirects");
  // The eleventh location was never requested.
  for (const Recorded& r : awaitRequests(s, 22)) EXPECT_NE(r.path, "/chain/11/11");
}

// Answers that end the chain after one request: the answer itself, or the error of a
// Location the client may not follow.
TEST(ClientTest, RedirectsThatEndAtTheFirstRequest) {
  const struct {
    const char* query;
    int wantStatus;         // the final response's, when one is returned
    const char* wantError;  // the error text, when none is
  } cases[] = {
      {"status=302", 302, nullptr},
      {"status=302&to=", 302, nullptr},
      {"status=300&to=/echo", 300, nullptr},
      {"status=304&to=/echo", 304, nullptr},
      {"status=302&to=ftp://127.0.0.1/x", 0,
       "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    StandIn s;
    addRedirectRoutes(s);
    s.Start();
    Client client = makeClient();
    auto res = client.Do(Req("GET", s.url() + "/redirect?" + c.query));
    if (c.wantError != nullptr) {
      ASSERT_FALSE(res) << res->status;
      EXPECT_EQ(res.error().Message(), c.wantError);
    } else {
      ASSERT_TRUE(res) << res.error().Message();
      EXPECT_EQ(res->status, c.wantStatus);
      EXPECT_EQ(res->url, s.url() + "/redirect?" + c.query);
    }
    EXPECT_EQ(awaitRequests(s, 1).size(), 1u);
  }
}

TEST(ClientTest, BadHeaderFailsBeforeAnythingIsSent) {
  struct Case {
    Header header;
    std::string wantCause;
  };
  const Case cases[] = {
      {{"Authorization", "Bearer se\ncret"}, "invalid header field value for \"Authorization\""},
      {{"Authorization", "Bearer se\rcret"}, "invalid header field value for \"Authorization\""},
      {{"Authorization",
        "Bearer se\x7f"
        "cret"},
       "invalid header field value for \"Authorization\""},
      {{"Authorization", std::string("Bearer se\0cret", 14)},
       "invalid header field value for \"Authorization\""},
      {{"Bad Name", "secret"}, "invalid header field name \"Bad Name\""},
      {{"", "secret"}, "invalid header field name \"\""},
  };
  StandIn s;
  s.server().Get(".*", [](const httplib::Request&, httplib::Response&) {});
  s.Start();
  Client client = makeClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wantCause);
    auto res = client.Do(Req("GET", s.url() + "/x", {c.header}));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Message(), "Get \"" + s.url() + "/x\": " + c.wantCause);
    EXPECT_THAT(res.error().Message(), Not(HasSubstr("se")));
  }
  // A tab is allowed inside a value.
  EXPECT_TRUE(client.Do(Req("GET", s.url() + "/ok", {{"X-Tab", "a\tb"}})));
  auto reqs = awaitRequests(s, 1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/ok");
  EXPECT_EQ(s.connections(), 1);
}

TEST(ClientTest, NoResponseErrorsNameMethodAndURL) {
  Client client = makeClient();
  struct Case {
    std::string method;
    std::string url;
    std::string wantPrefix;
  };
  const Case cases[] = {
      {"GET", "http://127.0.0.1:1/v1/experiment?experiment_name=a%20b",
       "Get \"http://127.0.0.1:1/v1/experiment?experiment_name=a%20b\": "},
      {"POST", "http://127.0.0.1:1/c", "Post \"http://127.0.0.1:1/c\": "},
      {"GET", "http://user:pw@127.0.0.1:1/", "Get \"http://user:***@127.0.0.1:1/\": "},
      {"GET", "ftp://127.0.0.1/", "Get \"ftp://127.0.0.1/\": unsupported protocol scheme \"ftp\""},
      {"GET", "127.0.0.1/x", "Get \"127.0.0.1/x\": unsupported protocol scheme \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto res = client.Do(Req(c.method, c.url));
    ASSERT_FALSE(res);
    EXPECT_THAT(res.error().Message(), StartsWith(c.wantPrefix));
    if (c.wantPrefix.ends_with(": ")) {
      EXPECT_GT(res.error().Message().size(), c.wantPrefix.size());  // a cause follows
    }
    EXPECT_EQ(res.error().Message().find('\n'), std::string::npos);
  }
}

TEST(ClientTest, BodyCutShortIsABodyError) {
  RawServer server([](int fd) {
    RawServer::ReadHead(fd);
    RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Test: yes\r\n\r\npartial");
  });
  Client client = makeClient();
  auto res = client.Do(Req("GET", server.url() + "/cut"));
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->HeaderValue("X-Test"), "yes");
  EXPECT_EQ(res->body, "partial");
  ASSERT_TRUE(res->bodyError);
  EXPECT_FALSE(res->bodyError->Message().empty());
}

TEST(ClientTest, ConnectionClosedBeforeAnyResponseIsNoResponse) {
  RawServer server([](int fd) { RawServer::ReadHead(fd); });
  Client client = makeClient();
  auto res = client.Do(Req("GET", server.url() + "/gone"));
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().Message(), StartsWith("Get \"" + server.url() + "/gone\": "));
}

TEST(ClientTest, StalledServerIsAbandoned) {
  std::atomic<bool> done{false};
  StandIn s;
  s.server().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 300 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    res.set_content("too late", "text/plain");
  });
  s.Start();
  Client client(Environment{}, std::nullopt, Limits{.stall = std::chrono::seconds(2)});
  auto res = client.Do(Req("GET", s.url() + "/silent"));
  done = true;
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(),
            "Get \"" + s.url() + "/silent\": no data received for 2 seconds");
}

TEST(ClientTest, StallInTheBodyIsABodyError) {
  RawServer server([](int fd) {
    RawServer::ReadHead(fd);
    RawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
    RawServer::AwaitClose(fd, 30);
  });
  Client client(Environment{}, std::nullopt, Limits{.stall = std::chrono::seconds(2)});
  auto res = client.Do(Req("GET", server.url() + "/slow"));
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->body, "some");
  ASSERT_TRUE(res->bodyError);
  EXPECT_EQ(res->bodyError->Message(), "no data received for 2 seconds");
}

// Sends `data` in pieces of `piece` bytes, `gap` apart, until it is all sent or the client
// has gone away.
void drip(int fd, const std::string& data, std::size_t piece, std::chrono::milliseconds gap) {
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::string part = data.substr(at, piece);
    if (::send(fd, part.data(), part.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(part.size())) {
      return;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(gap.count())) > 0) return;  // closed by the client
  }
}

// The stall rule looks at each gap between bytes, the deadline at the whole request.
TEST(ClientTest, SlowDripIsJudgedByEachGapAndByTheDeadline) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    milliseconds gap;
    Limits limits;
    std::string want;  // the error, or with `inBody` the body error
    bool inBody;       // the head comes at once and only the body drips
  } cases[] = {
      // A byte every 1.2 s, of the head too, averages below 1 byte/s but never pauses for 2 s.
      {"slow",
       milliseconds(1200),
       {.stall = seconds(2), .deadline = seconds(5)},
       "no complete response within 5 seconds",
       false},
      // Fast enough for any average, yet never done.
      {"endless",
       milliseconds(300),
       {.stall = seconds(2), .deadline = seconds(3)},
       "no complete response within 3 seconds",
       false},
      {"paused",
       milliseconds(3500),
       {.stall = seconds(2), .deadline = seconds(60)},
       "no data received for 2 seconds",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const milliseconds gap = c.gap;
    const bool wholeHead = c.inBody;
    RawServer server([gap, wholeHead](int fd) {
      RawServer::ReadHead(fd);
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
      if (wholeHead) RawServer::Send(fd, head);
      drip(fd, (wholeHead ? "" : head) + std::string(100, 'x'), 1, gap);
    });
    Client client(Environment{}, std::nullopt, c.limits);
    auto res = client.Do(Req("GET", server.url() + "/drip"));
    if (c.inBody) {
      ASSERT_TRUE(res) << res.error().Message();
      ASSERT_TRUE(res->bodyError);
      EXPECT_EQ(res->bodyError->Message(), c.want);
    } else {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().Message(), "Get \"" + server.url() + "/drip\": " + c.want);
    }
  }
}

TEST(ClientTest, BodiesOverTheLimitAreRefused) {
  const Limits limits{.maxBody = std::size_t{1} << 20};
  const std::string chunk(1 << 16, 'z');
  struct Case {
    const char* name;
    std::string head;
    std::string body;  // sent once; empty: 64 KiB chunks without end
    bool ok;
  } cases[] = {
      {"endless", "Transfer-Encoding: chunked\r\n", "", false},
      {"bomb", "Content-Encoding: gzip\r\n", Gzip(std::string(8 << 20, '\0')), false},
      {"one byte over", "", std::string((1 << 20) + 1, 'a'), false},
      {"at the limit", "", std::string(1 << 20, 'a'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](int fd) {
      RawServer::ReadHead(fd);
      if (c.body.empty()) {
        const std::string piece = "10000\r\n" + chunk + "\r\n";
        std::string head = "HTTP/1.1 200 OK\r\n" + c.head + "\r\n";
        if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) <= 0) return;
        for (int i = 0; i < 100000; ++i) {
          if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) return;
        }
        return;
      }
      RawServer::Send(fd, "HTTP/1.1 200 OK\r\n" + c.head + "Content-Length: " +
                              std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
      RawServer::AwaitClose(fd, 10);
    });
    Client client(Environment{}, std::nullopt, limits);
    auto res = client.Do(Req("GET", server.url() + "/big"));
    if (c.ok) {
      ASSERT_TRUE(res) << res.error().Message();
      EXPECT_FALSE(res->bodyError);
      EXPECT_EQ(res->body.size(), std::size_t{1} << 20);
    } else {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().Message(),
                "Get \"" + server.url() + "/big\": response body larger than 1 MiB");
    }
  }
}

// Every request is answered in full, each within its own limits, yet together they outlast
// the run's deadline: the one in flight then fails, and so does any request after it.
TEST(ClientTest, RequestsOfARunShareOneDeadline) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  RawServer server([](int fd) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
    while (RawServer::ReadHead(fd).ends_with("\r\n\r\n")) {
      RawServer::Send(fd, head);
      drip(fd, "done", 1, milliseconds(300));
    }
  });
  Client client(Environment{}, std::nullopt,
                Limits{.stall = seconds(2), .deadline = seconds(60), .run = seconds(3)});
  const std::string want = "\": the run's requests did not finish within 3 seconds";
  int answered = 0;
  Result<Response> res;
  for (int i = 0; i < 20 && (res = client.Do(Req("GET", server.url() + "/page"))); ++i) {
    EXPECT_EQ(res->body, "done");
    ++answered;
  }
  ASSERT_FALSE(res);
  EXPECT_GE(answered, 1);
  EXPECT_EQ(res.error().Message(), "Get \"" + server.url() + "/page" + want);
  auto late = client.Do(Req("PATCH", server.url() + "/late", {}, "{}"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "Patch \"" + server.url() + "/late" + want);
}

// libcurl refuses a header line over 100 KiB as if memory had run out.
TEST(ClientTest, AnOversizedHeaderLineIsNamed) {
  RawServer server([](int fd) {
    RawServer::ReadHead(fd);
    RawServer::Send(fd, "HTTP/1.1 200 OK\r\nX-Big: " + std::string(120 << 10, 'a') +
                            "\r\nContent-Length: 2\r\n\r\nok");
    RawServer::AwaitClose(fd, 10);
  });
  Client client = makeClient();
  Result<Response> res;
  ASSERT_NO_THROW(res = client.Do(Req("GET", server.url() + "/big-header")));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(),
            "Get \"" + server.url() + "/big-header\": response header too large (over 100 KiB)");
}

}  // namespace
}  // namespace tallyvane::http
