// Requests through a real HTTP proxy (tinyproxy), chosen from the Client's environment only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "http/fixtures.h"
#include "http/http.h"
#include "http/request.h"

namespace tallyvane::http {
namespace {

using tallyvane::testing::Recorded;
using tallyvane::testing::Req;
using tallyvane::testing::StandIn;
using tallyvane::testing::TempDir;
using tallyvane::testing::Tinyproxy;
using ::testing::HasSubstr;

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(tallyvane::testing::kTinyproxy)) {
      GTEST_SKIP() << "tinyproxy is not installed";
    }
    proxy_ = std::make_unique<Tinyproxy>(dir_);
    standIn_.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hi", "text/plain");
    });
    standIn_.Start();
  }

  // Sends one GET through a Client with `env`; returns what the stand-in saw.
  Recorded send(std::vector<std::string> env) {
    // Taken before the request goes out, so that the wait below can tell its record from those of
    // earlier calls in the same test.
    const std::size_t before = standIn_.requests().size();
    Client client(Environment{std::move(env)});
    auto res = client.Do(Req("GET", standIn_.url() + "/hello"));
    EXPECT_TRUE(res) << res.error().Message();
    // Waits up to about five seconds, 500 rounds of 10 ms, in case the record is stored only after
    // the client has its answer.
    for (int i = 0; i < 500 && standIn_.requests().size() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto reqs = standIn_.requests();
    // A default Recorded keeps an earlier call's request from passing as this one's.
    return reqs.size() > before ? reqs.back() : Recorded{};
  }

  // Declared before proxy_ and so destroyed after it: the proxy's configuration and log lie in
  // this directory until the process has ended.
  TempDir dir_;
  std::unique_ptr<Tinyproxy> proxy_;
  StandIn standIn_;
};

TEST_F(ProxyTest, EnvironmentDecidesWhetherTheProxyIsUsed) {
  const std::string p = proxy_->address();
  struct Case {
    std::vector<std::string> env;
    bool viaProxy;
  };
  const Case cases[] = {
      {{"HTTP_PROXY=http://" + p}, true},
      {{"HTTP_PROXY=" + p}, true},  // no scheme: http://
      {{"HTTP_PROXY=", "http_proxy=" + p}, true},
      {{"HTTPS_PROXY=http://" + p}, false},  // only for https URLs
      {{"HTTP_PROXY=http://" + p, "NO_PROXY=127.0.0.1"}, false},
      {{"HTTP_PROXY=http://" + p,
        "no_proxy=example.com,127.0.0.1:" + std::to_string(standIn_.port())},
       false},
      {{"HTTP_PROXY=http://" + p, "NO_PROXY=127.0.0.1:1"}, true},  // other port
      {{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    const Recorded r = send(c.env);
    // Shows that the request arrived by either route, so a missing Via below means a direct
    // connection and not a lost request.
    EXPECT_EQ(r.path, "/hello");
    if (c.viaProxy) {
      EXPECT_THAT(r.Header("Via"), HasSubstr("tinyproxy"));
    } else {
      EXPECT_FALSE(r.HasHeader("Via"));
    }
  }
  EXPECT_THAT(proxy_->log(), HasSubstr("/hello"));
}

// The process variables contradict the Client's environment in both halves: first they name a
// proxy while the Client gets none, then they exclude every host while the Client names a proxy.
// Both spellings are set, so reading either one would show.
TEST_F(ProxyTest, ProcessEnvironmentIsNotConsulted) {
  const std::string p = "http://" + proxy_->address();
  ::setenv("http_proxy", p.c_str(), 1);
  ::setenv("HTTP_PROXY", p.c_str(), 1);
  const Recorded direct = send({});
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_FALSE(direct.HasHeader("Via"));

  ::setenv("no_proxy", "*", 1);
  ::setenv("NO_PROXY", "*", 1);
  const Recorded proxied = send({"HTTP_PROXY=" + p});
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  EXPECT_THAT(proxied.Header("Via"), HasSubstr("tinyproxy"));
}

TEST_F(ProxyTest, HttpsGoesThroughATunnel) {
  // The URL below uses the address, so the certificate has to list it as an IP entry. Being
  // self-signed, it is also handed to the Client as a file.
  tallyvane::testing::SelfSignedCert cert(dir_, "127.0.0.1", "IP:127.0.0.1,DNS:localhost");
  tallyvane::testing::TLSServer tls(cert);
  Client client(Environment{{"HTTPS_PROXY=" + proxy_->address()}}, cert.certFile);
  auto res = client.Do(Req("GET", "https://127.0.0.1:" + std::to_string(tls.port()) + "/"));
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "secure");
  // The proxy's own "200 Connection established" is not part of the response.
  EXPECT_FALSE(res->HeaderValue("Proxy-Agent"));
  // A direct connection would pass the checks above as well; only the CONNECT line shows that the
  // proxy was used.
  EXPECT_THAT(proxy_->log(), HasSubstr("CONNECT"));
}

}  // namespace
}  // namespace tallyvane::http
