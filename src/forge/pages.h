// A paged list on a forge: the next page as the forge names it, the walk from page to page,
// and the newest item of ours across the pages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "forge/rows.h"
#include "http/http.h"
#include "support/error.h"

namespace tallyvane::forge {

// Finds the address of the next page in a page's answer; nullopt on the last page.
using NextPageFinder = std::optional<std::string> (*)(const http::Response& page);

// The rel="next" entry of the page's Link header.
std::optional<std::string> NextInLinkHeader(const http::Response& page);

// The "next" member of the page's JSON object, when it is a text.
std::optional<std::string> NextInBody(const http::Response& page);

// The finder of a row's NextPage.
NextPageFinder FinderOf(NextPage how);

// A walk through a paged list by its next-page addresses: never to an address that does not
// start with `below` (the credential goes with every request), never back to a page already
// read, and at most `maxPages` pages.
class PageWalk {
 public:
  // `shownBase` is how the error names the base the pages must stay below.
  PageWalk(std::string first, std::string below, std::string shownBase, int maxPages,
           NextPageFinder next);

  // The page to fetch now.
  const std::string& URL() const { return url_; }

  // Moves on from the page just read, answered by `page`: true when there is a next page to
  // fetch, false when the walk ends (no next page, a page already read, the bound reached).
  // Fails with "GET URL: the next page NEXT is not below BASE" for an address outside `below`.
  Result<bool> Advance(const http::Response& page);

  // Whether the walk ended at the page bound with a next page left unread.
  bool StoppedAtBound() const { return stoppedAtBound_; }

 private:
  std::string url_;
  std::string below_;
  std::string shownBase_;
  int maxPages_;
  NextPageFinder next_;
  int page_ = 1;
  bool stoppedAtBound_ = false;
  std::set<std::string> fetched_;
};

// How one list is read: each page fetched, the last item of ours on a page picked from its
// body, and the texts of what the forge chose (its bodies, its addresses) masked.
struct ListReader {
  std::function<Result<http::Response>(const std::string& url)> fetch;
  std::function<Result<std::optional<std::int64_t>>(std::string_view body)> pick;
  std::function<std::string(std::string)> mask;
};

// The id of the newest item of ours in the list `walk` goes through, oldest first, so a later
// page's wins; nullopt when none is. When the walk stops at its bound with none found, logs
// `boundWarning` as a warning (the caller then posts a new item).
Result<std::optional<std::int64_t>> NewestOwnItem(PageWalk& walk, const ListReader& reader,
                                                  std::string_view boundWarning);

}  // namespace tallyvane::forge
