// The next page of a paged answer as its Link headers name it: entry and parameter syntax,
// relation lists, case, and entries cut short.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/link.h"

namespace tallyvane::http {
namespace {

TEST(NextPageURL, LinkHeaderEntries) {
  struct Case {
    std::vector<Header> headers;
    std::optional<std::string> want;
  } cases[] = {
      {{}, std::nullopt},
      {{{"Link", R"(<https://a/x?page=2>; rel="next", <https://a/x?page=5>; rel="last")"}},
       "https://a/x?page=2"},
      {{{"Link", R"(<https://a/x?page=1>; rel="prev", <https://a/x?page=3>; rel="next")"}},
       "https://a/x?page=3"},
      {{{"Link", R"(<https://a/x?page=1>; rel="first", <https://a/x?page=1>; rel="prev")"}},
       std::nullopt},
      {{{"link", R"(<https://a/x?a=1,2>;rel=next)"}}, "https://a/x?a=1,2"},
      {{{"Link", R"(<https://a/n>; title="a; rel=next"; rel="last next")"}}, "https://a/n"},
      {{{"Link", R"(<https://a/p>; rel="prev")"}, {"Link", R"(<https://a/n>; REL="Next")"}},
       "https://a/n"},
      {{{"Link", R"(<https://a/n; rel="next")"}}, std::nullopt},
      {{{"Link", "<https://a/half"}, {"Link", R"(<https://a/n>; rel="next")"}}, "https://a/n"},
      {{{"Link", R"(<https://a/half, <https://a/n>; rel="next")"}}, "https://a/n"},
      {{{"Link", R"(https://a/n; rel="next")"}}, std::nullopt},
      {{{"Link", R"(<https://a/x>; rel="nextpage")"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Response response;
    response.headers = c.headers;
    EXPECT_EQ(NextPageURL(response), c.want) << (c.headers.empty() ? "" : c.headers.back().value);
  }
}

// The next page is checked, and fetched, with the dot segments of its path removed, plain or
// percent-encoded, so a link cannot climb out of the list the token was sent for.
TEST(PageWalk, DotSegmentsAreRemovedBeforeTheCheck) {
  const std::string base = "https://api.example.com/repos/acme/bot/issues/7/comments";
  const struct {
    std::string next;
    std::string fetched;  // empty: refused
  } cases[] = {
      {base + "?page=2", base + "?page=2"},
      {base + "/../../8/comments?page=2",
       "https://api.example.com/repos/acme/bot/issues/8/comments?page=2"},
      {base + "/./x/../y?page=2", base + "/y?page=2"},
      {base + "/../../../../../admin/secret?page=2", ""},
      {base + "/%2e%2e/%2E%2E/%2e%2E/%2e./.%2e/admin?page=2", ""},
      {"https://api.example.com/repos/acme/bot/issues/7/comments/../../../../../../../admin", ""},
      {base + "/%2e%2e%2e/x", base + "/%2e%2e%2e/x"},  // three dots are a name
      // Only the path counts; a last dot segment leaves a directory.
      {base + "/..?q=/../", "https://api.example.com/repos/acme/bot/issues/7/?q=/../"},
  };
  for (const auto& c : cases) {
    PageWalk walk(base, "https://api.example.com/repos/acme/bot/", "BASE", 10);
    Response page;
    page.status = 200;
    page.headers = {{"Link", "<" + c.next + ">; rel=\"next\""}};
    const Result<bool> more = walk.Advance(page);
    if (c.fetched.empty()) {
      ASSERT_FALSE(more) << c.next;
      EXPECT_EQ(more.error().Message(),
                "GET " + base + ": the next page " + c.next + " is not below BASE");
    } else {
      ASSERT_TRUE(more) << c.next << ": " << more.error().Message();
      EXPECT_TRUE(*more);
      EXPECT_EQ(walk.URL(), c.fetched);
    }
  }
}

}  // namespace
}  // namespace tallyvane::http
