// A real TLS handshake on loopback: the certificate and host name are always verified.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/fixtures.h"
#include "http/http.h"

namespace tallyvane::http {
namespace {

// A request with every field spelled out.
Request req(std::string method, std::string url, std::vector<Header> headers = {},
            std::string body = "") {
  return Request{std::move(method), std::move(url), std::move(headers), std::move(body)};
}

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
  auto res = client.Do(req("GET", url));
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().Message(), StartsWith("Get \"" + url + "\": "));
  EXPECT_THAT(res.error().Message(), HasSubstr("certificate"));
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
        req("GET", "https://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/"));
    ASSERT_EQ(res.has_value(), c.ok) << (res ? "" : res.error().Message());
    if (c.ok) {
      EXPECT_EQ(res->body, "secure");
      // httplib offers no HTTP/2 by ALPN, so the client falls back to HTTP/1.1.
      EXPECT_THAT(server.versions(), ::testing::ElementsAre("HTTP/1.1"));
      EXPECT_EQ(res->httpVersion, 1);
    }
  }
}

}  // namespace
}  // namespace tallyvane::http
