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
    // Stays nullopt when no well-formed entry has next as a whole word in its relation list;
    // nextpage does not count.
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
    // The empty check keeps back() off the first row's empty vector.
    EXPECT_EQ(NextPageURL(response), c.want) << (c.headers.empty() ? "" : c.headers.back().value);
  }
}

}  // namespace
}  // namespace tallyvane::http
