// The next page as a forge names it, the walk from page to page, and the newest item of ours
// across the pages, fed with answers as a forge gives them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "forge/pages.h"
#include "support/json.h"

namespace tallyvane::forge {
namespace {

http::Response page(std::string body, std::string link = "") {
  http::Response r;
  r.status = 200;
  r.body = std::move(body);
  // Without a link the header is left out altogether, which is how a last page looks to the header
  // finder.
  if (!link.empty()) r.headers.push_back({"Link", "<" + link + ">; rel=\"next\""});
  return r;
}

// Each finder looks only in its own place: a "next" in the body means nothing to LinkHeader, nor a
// Link header to BodyNext. For BodyNext only a non-empty string counts; null, a number, an empty
// string, a list or cut-off JSON all read as "no next page", not as an error.
TEST(NextPage, EachRowsFinderReadsItsPlace) {
  struct Case {
    NextPage how;
    http::Response answer;
    std::optional<std::string> want;
  } cases[] = {
      {NextPage::LinkHeader, page("[]", "https://f.example/l?page=2"),
       "https://f.example/l?page=2"},
      {NextPage::LinkHeader, page(R"({"next":"https://f.example/l?page=2"})"), std::nullopt},
      {NextPage::BodyNext, page(R"({"values":[],"next":"https://f.example/l?page=2"})"),
       "https://f.example/l?page=2"},
      {NextPage::BodyNext, page("[]", "https://f.example/l?page=2"), std::nullopt},
      {NextPage::BodyNext, page(R"({"values":[]})"), std::nullopt},
      {NextPage::BodyNext, page(R"({"next":null})"), std::nullopt},
      {NextPage::BodyNext, page(R"({"next":7})"), std::nullopt},
      {NextPage::BodyNext, page(R"({"next":""})"), std::nullopt},
      {NextPage::BodyNext, page(R"({"next":)"), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FinderOf(c.how)(c.answer), c.want) << c.answer.body;
  }
}

TEST(PageWalk, StaysBelowTheBaseReadsEachPageOnceAndStopsAtItsBound) {
  const std::string base = "https://f.example/api/";
  {
    PageWalk walk(base + "l", base, base, 10, NextInLinkHeader);
    // Advance has three outcomes: an error when the next page lies outside the base, true when the
    // walk has moved on and URL() is the page to fetch, and false when the walk is over.
    const Result<bool> out = walk.Advance(page("[]", "https://elsewhere.example/l?page=2"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Message(), "GET " + base +
                                         "l: the next page https://elsewhere.example/l?page=2 "
                                         "is not below " +
                                         base);
  }
  {
    PageWalk walk(base + "l", base, base, 10, NextInLinkHeader);
    // The default given to value_or is the opposite of the expected answer, here and below, so an
    // error cannot pass for it.
    ASSERT_EQ(walk.Advance(page("[]", base + "l?page=2")).value_or(false), true);
    EXPECT_EQ(walk.URL(), base + "l?page=2");
    // The second page links back to the first. The walk ends there without an error, and not
    // because of its bound, so two pages naming each other cannot keep it going.
    EXPECT_EQ(walk.Advance(page("[]", base + "l")).value_or(true), false) << "read already";
    EXPECT_FALSE(walk.StoppedAtBound());
  }
  {
    // The starting page counts towards the bound: with 2, page 1 and page 2 are read and the link
    // to page 3 is not followed. Advance returns false as at an ordinary end, so StoppedAtBound is
    // what tells the two apart.
    PageWalk walk(base + "l", base, base, 2, NextInLinkHeader);
    ASSERT_EQ(walk.Advance(page("[]", base + "l?page=2")).value_or(false), true);
    EXPECT_EQ(walk.Advance(page("[]", base + "l?page=3")).value_or(true), false);
    EXPECT_TRUE(walk.StoppedAtBound());
  }
}

// Pages of {"values":[ids of ours], "next":...}, as a forge that names its next page in the body.
TEST(NewestOwnItem, TheLastOfOursOnTheLastPageThatHasOneWins) {
  const std::string base = "https://f.example/";
  const std::map<std::string, std::string> pages = {
      {base + "1", R"({"values":[3,5],"next":"https://f.example/2"})"},
      {base + "2", R"({"values":[8],"next":"https://f.example/3"})"},
      {base + "3", R"({"values":[]})"},
  };
  std::vector<std::string> fetched;
  const ListReader reader{
      .fetch = [&](const std::string& url) -> Result<http::Response> {
        fetched.push_back(url);
        // at() throws for a URL that is not in the map, so an unexpected fetch fails the test.
        return page(pages.at(url));
      },
      .pick = [](std::string_view body) -> Result<std::optional<std::int64_t>> {
        const Result<json::Value> v = json::Parse(body);
        if (!v) return Fail(v.error());
        const auto& ids = v->Find("values")->items;
        if (ids.empty()) return std::nullopt;
        // The last id of a page is taken as its newest, 5 for [3,5]. The parsed number is kept as
        // text, hence the conversion.
        return std::stoll(ids.back().text);
      },
      .mask = [](std::string text) { return text; },
  };
  PageWalk walk(base + "1", base, base, 100, NextInBody);
  const auto newest = NewestOwnItem(walk, reader, "bound");
  ASSERT_TRUE(newest) << newest.error().Message();
  // The pages yield 5, then 8, then nothing. A later find replaces an earlier one, but a page
  // without a find leaves the 8 in place.
  EXPECT_EQ(*newest, 8);
  // Finding an item does not end the walk: a newer one may be on a later page, so all three are
  // fetched, in order.
  EXPECT_EQ(fetched, (std::vector<std::string>{base + "1", base + "2", base + "3"}));
}

TEST(NewestOwnItem, WhatTheForgeChoseIsMaskedInTheError) {
  const std::string base = "https://f.example/";
  const ListReader reader{
      .fetch = [&](const std::string&) -> Result<http::Response> {
        return page("[]", "https://elsewhere.example/?token=tok-secret");
      },
      .pick = [](std::string_view body) -> Result<std::optional<std::int64_t>> {
        if (body != "[]") return Fail("bad list with tok-secret");
        return std::nullopt;
      },
      .mask =
          [](std::string text) {
            // The 10 is the length of "tok-secret". The replacement does not contain the searched
            // text, so the loop ends.
            for (std::size_t i; (i = text.find("tok-secret")) != std::string::npos;) {
              text.replace(i, 10, "[redacted]");
            }
            return text;
          },
  };
  PageWalk walk(base + "1", base, base, 100, NextInLinkHeader);
  const auto out = NewestOwnItem(walk, reader, "bound");
  ASSERT_FALSE(out);
  // The walk gets no mask of its own and quotes the link as it came, so NewestOwnItem has to pass
  // the message through the reader's mask before returning it.
  EXPECT_EQ(out.error().Message(),
            "GET " + base +
                "1: the next page https://elsewhere.example/?token=[redacted] "
                "is not below " +
                base);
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
    // The base is the repository, wider than the list the walk starts in, so a link to issue 8 is
    // allowed. Five ".." segments from the comments list remove comments, 7, issues, bot and acme,
    // which leaves /repos/admin and is refused. The third argument is only the name the message
    // gives the base.
    PageWalk walk(base, "https://api.example.com/repos/acme/bot/", "BASE", 10, NextInLinkHeader);
    http::Response page;
    page.status = 200;
    page.headers = {{"Link", "<" + c.next + ">; rel=\"next\""}};
    const Result<bool> more = walk.Advance(page);
    if (c.fetched.empty()) {
      ASSERT_FALSE(more) << c.next;
      // The message quotes the link as the forge sent it, dot segments included, not the cleaned
      // form that was checked.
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
}  // namespace tallyvane::forge
