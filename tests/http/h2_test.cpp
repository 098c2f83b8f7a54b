// HTTP/2 against a real server that offers it by ALPN: nghttpd speaks nothing else, so a
// client that could not negotiate it would get no response at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "http/fixtures.h"
#include "http/http.h"

namespace tallyvane::http {
namespace {

using tallyvane::testing::Nghttpd;
using tallyvane::testing::NghttpdPath;
using tallyvane::testing::SelfSignedCert;
using tallyvane::testing::TempDir;
using tallyvane::testing::WriteFile;
using ::testing::HasSubstr;

TEST(H2Test, NegotiatesHTTP2WhenTheServerOffersIt) {
  if (NghttpdPath() == nullptr) GTEST_SKIP() << "nghttpd is not installed";
  TempDir dir;
  SelfSignedCert cert(dir, "loopback", "IP:127.0.0.1,DNS:localhost");
  const std::string docRoot = dir / "htdocs";
  std::filesystem::create_directory(docRoot);
  const std::string json = "{\"name\":\"h2\",\"n\":2}\n";
  WriteFile(docRoot + "/data.json", json);

  Nghttpd server(dir, cert, docRoot);
  Client client(Environment{}, cert.certFile);
  auto res = client.Do(
      Request{"GET", "https://127.0.0.1:" + std::to_string(server.port()) + "/data.json", {}, ""});
  server.Stop();

  ASSERT_TRUE(res) << res.error().Message() << "\n" << server.log();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->httpVersion, 2);
  EXPECT_EQ(res->body, json);
  // The request arrived as HTTP/2 header fields, still asking for gzip.
  const std::string log = server.log();
  EXPECT_THAT(log, HasSubstr(":path: /data.json\n"));
  EXPECT_THAT(log, HasSubstr("accept-encoding: gzip\n"));
}

}  // namespace
}  // namespace tallyvane::http
