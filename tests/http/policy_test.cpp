// The client's pure decisions: which proxy a request takes, and where credentials may follow.
#include <gtest/gtest.h>

#include "http/policy_internal.h"

namespace tallyvane::http::detail {
namespace {

// Checks the policy functions on plain strings, with no client or server involved. The proxy and
// credential tables pass their URLs through this helper first, so both rest on what the first test
// pins down about ParseURL: scheme and host in lower case, and a port even when the URL names
// none. A URL that does not parse is recorded as a failure here, and a default URLParts is
// returned so that the remaining rows still run.
URLParts parts(const std::string& url) {
  auto p = ParseURL(url);
  EXPECT_TRUE(p) << url;
  return p.value_or(URLParts{});
}

TEST(PolicyTest, ParseURLGivesEffectivePortAndPlainHost) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    // Without a port in the URL this is the scheme's default, 443 for https and 80 for http.
    // Brackets belong to the URL and not to the host, so [::1]:9443 gives ::1 and 9443.
    int port;
  } cases[] = {
      {"https://api.braintrust.dev/v1/x", "https", "api.braintrust.dev", 443},
      {"HTTP://Example.COM/", "http", "example.com", 80},
      {"http://127.0.0.1:8080/a?b", "http", "127.0.0.1", 8080},
      {"https://[::1]:9443/", "https", "::1", 9443},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const URLParts p = parts(c.url);
    EXPECT_EQ(p.scheme, c.scheme);
    EXPECT_EQ(p.host, c.host);
    EXPECT_EQ(p.port, c.port);
  }
}

TEST(PolicyTest, ProxyChoice) {
  struct Case {
    std::vector<std::string> env;
    const char* url;
    // An empty string means a direct connection. A NO_PROXY name covers the host itself and its
    // subdomains, but a match must begin at a dot: example.com covers api.example.com and not
    // badexample.com. Addresses match only as a whole, so 0.0.1 does not cover 127.0.0.1.
    const char* want;
  } cases[] = {
      {{"HTTPS_PROXY=http://p:3128"}, "https://api.example.com/", "http://p:3128"},
      {{"HTTPS_PROXY=", "https_proxy=lower:1"}, "https://api.example.com/", "http://lower:1"},
      {{"HTTPS_PROXY=upper:2", "https_proxy=lower:1"}, "https://a.example/", "http://upper:2"},
      {{"HTTPS_PROXY=socks5://s:1080"}, "https://a.example/", "socks5://s:1080"},
      {{"HTTP_PROXY=p:1"}, "https://a.example/", ""},  // http proxy only for http URLs
      {{"HTTPS_PROXY=p:1"}, "http://a.example/", ""},
      {{"http_proxy=p:1"}, "http://a.example/", "http://p:1"},
      {{"HTTP_PROXY=p:1", "NO_PROXY=*"}, "http://a.example/", ""},
      {{"HTTP_PROXY=p:1", "NO_PROXY=example.com"}, "http://api.example.com/", ""},
      {{"HTTP_PROXY=p:1", "NO_PROXY=example.com"}, "http://example.com/", ""},
      {{"HTTP_PROXY=p:1", "NO_PROXY=example.com"}, "http://badexample.com/", "http://p:1"},
      {{"HTTP_PROXY=p:1", "NO_PROXY=.example.com"}, "http://api.example.com/", ""},
      {{"HTTP_PROXY=p:1", "NO_PROXY=*.example.com"}, "http://api.example.com/", ""},
      {{"HTTP_PROXY=p:1", "NO_PROXY= other.org , Example.COM "}, "http://x.example.com/", ""},
      {{"HTTP_PROXY=p:1", "NO_PROXY=example.com:8080"}, "http://example.com:8080/", ""},
      {{"HTTP_PROXY=p:1", "NO_PROXY=example.com:8080"}, "http://example.com/", "http://p:1"},
      // A port that is no number matches no port, rather than some or all of them.
      {{"HTTP_PROXY=p:1", "NO_PROXY=example.com:80x"}, "http://example.com/", "http://p:1"},
      {{"HTTP_PROXY=p:1", "NO_PROXY=example.com:any"}, "http://example.com/", "http://p:1"},
      {{"HTTP_PROXY=p:1", "NO_PROXY=127.0.0.1"}, "http://127.0.0.1:9/", ""},
      {{"HTTP_PROXY=p:1", "NO_PROXY=0.0.1"}, "http://127.0.0.1:9/", "http://p:1"},
      {{"HTTP_PROXY=p:1", "NO_PROXY=::1"}, "http://[::1]:9/", ""},
      {{"HTTP_PROXY=p:1", "NO_PROXY=[::1]:9"}, "http://[::1]:9/", ""},
      {{"HTTP_PROXY=p:1", "NO_PROXY=", "no_proxy=example.com"}, "http://example.com/", ""},
      {{"HTTP_PROXY=p:1", "NO_PROXY=other.org", "no_proxy=example.com"},
       "http://example.com/",
       "http://p:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env) + " " + c.url);
    EXPECT_EQ(ProxyFor(Environment{c.env}, parts(c.url)), c.want);
  }
}

// Direction matters: example.com to api.example.com keeps the credentials, the way back drops
// them. Effective ports are compared, so an explicit :443 equals an https URL without a port. The
// host 1.127.0.0.1 ends in .127.0.0.1 and would pass a bare suffix test, yet an address has no
// subdomains.
TEST(PolicyTest, CredentialsFollowToSameHostOrSubdomainOnSamePort) {
  struct Case {
    const char* from;
    const char* to;
    bool keeps;
  } cases[] = {
      {"https://example.com/a", "https://example.com/b", true},
      {"https://example.com/a", "https://api.example.com/b", true},
      {"https://example.com/a", "https://EXAMPLE.com:443/b", true},
      {"https://api.example.com/a", "https://example.com/b", false},  // parent domain
      {"https://example.com/a", "https://notexample.com/b", false},
      {"https://example.com/a", "https://example.com:8443/b", false},
      {"https://example.com/a", "http://example.com/b", false},  // 443 -> 80
      {"http://127.0.0.1:5/a", "http://localhost:5/b", false},
      {"http://127.0.0.1:5/a", "http://1.127.0.0.1:5/b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(KeepsCredentials(parts(c.from), parts(c.to)), c.keeps);
  }
}

TEST(PolicyTest, ErrorOpCapitalisesOnlyTheFirstLetter) {
  EXPECT_EQ(ErrorOp("GET"), "Get");
  EXPECT_EQ(ErrorOp("POST"), "Post");
  EXPECT_EQ(ErrorOp("patch"), "Patch");
  // An empty method is reported as Get, so the operation name is not blank.
  EXPECT_EQ(ErrorOp(""), "Get");
}

// A relative reference replaces the last path segment and drops the base's query: c?x=2 against
// /a/b?q=1 gives /a/c?x=2. A leading slash replaces the whole path, two slashes keep only the
// scheme, and a full URL keeps nothing of the base.
TEST(PolicyTest, ResolveReference) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"http://h:1/a/b?q=1", "/c", "http://h:1/c"},
      {"http://h:1/a/b?q=1", "c?x=2", "http://h:1/a/c?x=2"},
      {"http://h:1/a/b", "//other:2/d", "http://other:2/d"},
      {"https://h/a", "http://x/y", "http://x/y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    auto got = ResolveReference(c.base, c.ref);
    // ASSERT ends the test here, because the next line dereferences got.
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace
}  // namespace tallyvane::http::detail
