// The API address rule: which addresses a credential may be sent to.
#include "config/address.h"

#include <gtest/gtest.h>

#include <string>

namespace tallyvane::config {
namespace {

TEST(CheckAPIAddress, HttpsOrLoopbackHttpOnly) {
  const std::string scheme = "X must start with https:// (or http:// for a loopback host), not ";
  struct Case {
    const char* value;
    std::string error;  // empty: accepted
  } cases[] = {
      {"https://api.github.com", ""},
      {"https://api.github.com/", ""},
      {"https://ghe.example.com/api/v3", ""},
      {"HTTPS://gitlab.example.com:8443/api/v4", ""},
      {"https://[2001:db8::1]:443/bt", ""},
      {"http://127.0.0.1:18471", ""},
      {"http://127.255.0.9/x", ""},
      {"HTTP://localhost:8080/", ""},
      {"http://LocalHost", ""},
      {"http://[::1]:9000/api/v4", ""},
      {"http://example.com", scheme + "\"http://example.com\""},
      {"http://128.0.0.1", scheme + "\"http://128.0.0.1\""},
      {"http://127.0.0.1.example.com", scheme + "\"http://127.0.0.1.example.com\""},
      {"http://localhost.example.com", scheme + "\"http://localhost.example.com\""},
      {"http://[::2]", scheme + "\"http://[::2]\""},
      {"ftp://example.com", scheme + "\"ftp://example.com\""},
      {"api.github.com", scheme + "\"api.github.com\""},
      {"/api/v4", scheme + "\"/api/v4\""},
      {"", scheme + "\"\""},
      {"https://user:hunter2@example.com", "X must not hold user information (user@host)"},
      {"http://me@127.0.0.1", "X must not hold user information (user@host)"},
      {"https://example.com/api?x=1",
       "X must not hold a query (\"?...\"), not "
       "\"https://example.com/api?x=1\""},
      {"https://example.com#top",
       "X must not hold a fragment (\"#...\"), not "
       "\"https://example.com#top\""},
      {"https://", "X is not a valid URL: \"https://\""},
      {"https:///api", "X is not a valid URL: \"https:///api\""},
      {"https://exa mple.com", "X is not a valid URL: \"https://exa mple.com\""},
      {"https://example.com:", "X is not a valid URL: \"https://example.com:\""},
      {"https://example.com:0", "X is not a valid URL: \"https://example.com:0\""},
      {"https://example.com:99999", "X is not a valid URL: \"https://example.com:99999\""},
      {"https://example.com:8o", "X is not a valid URL: \"https://example.com:8o\""},
      {"https://[::1", "X is not a valid URL: \"https://[::1\""},
      {"https://ex<ample.com", "X is not a valid URL: \"https://ex<ample.com\""},
  };
  for (const Case& c : cases) {
    const Status checked = CheckAPIAddress("X", c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.value << ": " << checked.error().Message();
      continue;
    }
    ASSERT_FALSE(checked) << c.value;
    EXPECT_EQ(checked.error().Message(), c.error) << c.value;
  }
}

// Servers write their next-page links with the scheme and host in lower case.
TEST(LowerSchemeAndHost, OnlySchemeAndHost) {
  EXPECT_EQ(LowerSchemeAndHost("HTTPS://GHE.Example.COM:8443/API/v3"),
            "https://ghe.example.com:8443/API/v3");
  EXPECT_EQ(LowerSchemeAndHost("https://api.github.com"), "https://api.github.com");
  EXPECT_EQ(LowerSchemeAndHost("HTTP://[::1]/Api"), "http://[::1]/Api");
}

}  // namespace
}  // namespace tallyvane::config
