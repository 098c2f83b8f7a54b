// A real TLS handshake on loopback: the certificate and host name are always verified.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/fixtures.h"
#include "http/http.h"
#include "http/request.h"

namespace tallyvane::http {
namespace {

using tallyvane::testing::Req;
using tallyvane::testing::SelfSignedCert;
using tallyvane::testing::TempDir;
using tallyvane::testing::TLSServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(TLSTest, SelfSignedCertificateIsRefusedByDefault) {
  TempDir dir;
  SelfSignedCert cert(dir, "127.0.0.1", "IP:127.0.0.1,DNS:localhost");
  TLSServer server(cert);
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  Client client(Environment{});
  auto res = client.Do(Req("GET", url));
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().Message(), StartsWith("Get \"" + url + "\": "));
  EXPECT_THAT(res.error().Message(), HasSubstr("certificate"));
  // No request reached the server, so the client gave up during the handshake.
  EXPECT_TRUE(server.versions().empty());
}

TEST(TLSTest, TrustedCertificateMustAlsoNameTheHost) {
  TempDir dir;
  SelfSignedCert good(dir, "loopback", "IP:127.0.0.1,DNS:localhost");
  SelfSignedCert elsewhere(dir, "elsewhere", "DNS:example.test");
  struct Case {
    const SelfSignedCert& cert;
    const char* host;
    bool ok;
  };
  // The client is told to trust each row's certificate, so the last row can fail only on the name:
  // it covers example.test, not 127.0.0.1.
  const Case cases[] = {
      {good, "127.0.0.1", true},
      {good, "localhost", true},
      {elsewhere, "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.cert.certFile);
    TLSServer server(c.cert);
    Client client(Environment{}, c.cert.certFile);
    auto res = client.Do(
        Req("GET", "https://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/"));
    // Asserted rather than expected, because the checks below read through res.
    ASSERT_EQ(res.has_value(), c.ok) << (res ? "" : res.error().Message());
    if (c.ok) {
      EXPECT_EQ(res->body, "secure");
      // httplib offers no HTTP/2 by ALPN, so the client falls back to HTTP/1.1.
      EXPECT_THAT(server.versions(), ::testing::ElementsAre("HTTP/1.1"));
      EXPECT_EQ(res->httpVersion, 1);
    }
  }
}

// Leaving https would send the credential in clear text, even to the same host and port.
TEST(TLSTest, RedirectFromHttpsToHttpIsRefused) {
  TempDir dir;
  SelfSignedCert cert(dir, "127.0.0.1", "IP:127.0.0.1");
  tallyvane::testing::StandIn plain;
  plain.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("clear", "text/plain");
  });
  plain.Start();
  httplib::SSLServer server(cert.certFile.c_str(), cert.keyFile.c_str());
  // The port must be known before target is built, while listening starts only once the handler is
  // in place.
  const int port = server.bind_to_any_port("127.0.0.1");
  // Same host and port as the TLS server; only the scheme differs.
  const std::string target = "http://127.0.0.1:" + std::to_string(port) + "/k";
  server.Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = 307;
    // The query picks the destination: "/?same" leads back to this port over http, "/" to the
    // plain server. Both are captured by reference, so they must outlive the thread.
    res.set_header("Location", req.has_param("same") ? target : plain.url() + "/");
  });
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  Client client(Environment{}, cert.certFile);
  for (const std::string query : {"", "?same"}) {
    auto res = client.Do(Req("GET", "https://127.0.0.1:" + std::to_string(port) + "/" + query,
                             {{"Authorization", "Bearer sk-secret-key"}}));
    // Not an ASSERT, which would return here and destroy a thread still joinable, ending the
    // process through std::terminate.
    EXPECT_FALSE(res);
    if (res) continue;
    // The error names the refused location, not the https address first asked for.
    const std::string location = query.empty() ? plain.url() + "/" : target;
    EXPECT_EQ(res.error().Message(),
              "Get \"" + location + "\": redirect from https to http refused");
  }
  // Stopping ends listen_after_bind; without it join would wait forever.
  server.stop();
  thread.join();
  EXPECT_TRUE(plain.requests().empty());
}

}  // namespace
}  // namespace tallyvane::http
