// Reading the Link header (RFC 8288) of a paged API answer: GitHub and GitLab both name the
// next page of a list there.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "http/http.h"
#include "support/error.h"

namespace tallyvane::http {

// The URL of the rel="next" entry of the first Link header of `response` that has one, or
// nullopt when none has. Header names match ASCII case-insensitively, as do "rel" and "next".
std::optional<std::string> NextPageURL(const Response& response);

// A walk through a paged list by its next-page links: never to an address that does not start
// with `below` (the credential goes with every request), never back to a page already read,
// and at most `maxPages` pages.
class PageWalk {
 public:
  // `shownBase` is how the error names the base the pages must stay below.
  PageWalk(std::string first, std::string below, std::string shownBase, int maxPages);

  // The page to fetch now.
  const std::string& URL() const { return url_; }

  // Moves on from the page just read, answered by `page`: true when there is a next page to
  // fetch, false when the walk ends (no next link, a page already read, the bound reached).
  // Fails with "GET URL: the next page NEXT is not below BASE" for a link outside `below`.
  Result<bool> Advance(const Response& page);

  // Whether the walk ended at the page bound with a next page left unread.
  bool StoppedAtBound() const { return stoppedAtBound_; }

 private:
  std::string url_;
  std::string below_;
  std::string shownBase_;
  int maxPages_;
  int page_ = 1;
  bool stoppedAtBound_ = false;
  std::set<std::string> fetched_;
};

}  // namespace tallyvane::http
