// The next page, the walk through a paged list, and the newest item of ours on it.
#include "forge/pages.h"

#include <utility>

#include "http/link.h"
#include "support/json.h"
#include "support/log.h"

namespace tallyvane::forge {

// Follows a paged list from answer to answer and keeps the last item of ours found. NewestOwnItem
// drives the loop: it fetches the walk's current address, picks from the body, then hands the same
// answer to Advance. Advance asks the finder given at construction for the next address, and
// either moves on or ends the walk. It must run once after each fetch, because it marks the
// current address as read.
std::optional<std::string> NextInLinkHeader(const http::Response& page) {
  return http::NextPageURL(page);
}

std::optional<std::string> NextInBody(const http::Response& page) {
  const Result<json::Value> value = json::Parse(page.body);
  // A body that does not parse ends the walk like a last page, without an error.
  if (!value || !value->IsObject()) return std::nullopt;
  const json::Value* next = value->Find("next");
  if (next == nullptr || !next->IsString() || next->text.empty()) return std::nullopt;
  return next->text;
}

NextPageFinder FinderOf(NextPage how) {
  switch (how) {
    case NextPage::LinkHeader:
      return NextInLinkHeader;
    case NextPage::BodyNext:
      return NextInBody;
  }
  // Reached only by a value outside the enumerators.
  return NextInLinkHeader;
}

PageWalk::PageWalk(std::string first, std::string below, std::string shownBase, int maxPages,
                   NextPageFinder next)
    : url_(std::move(first)),
      below_(std::move(below)),
      shownBase_(std::move(shownBase)),
      maxPages_(maxPages),
      next_(next) {}

Result<bool> PageWalk::Advance(const http::Response& page) {
  // Recorded before the lookup, so a page that names itself as next ends the walk.
  fetched_.insert(url_);
  std::optional<std::string> next = next_(page);
  if (!next) return false;
  // What is checked is what is fetched: the path as the server resolves it.
  std::string resolved = http::WithoutDotSegments(*next);
  if (!resolved.starts_with(below_)) {
    return Fail("GET " + url_ + ": the next page " + *next + " is not below " + shownBase_);
  }
  next = std::move(resolved);
  if (fetched_.contains(*next)) return false;
  // page_ starts at 1: with maxPages_ 3, the third call stops here if a new page remains. A
  // repeated address has already returned above, so it never counts as hitting the bound.
  if (page_ == maxPages_) {
    stoppedAtBound_ = true;
    return false;
  }
  ++page_;
  url_ = std::move(*next);
  return true;
}

Result<std::optional<std::int64_t>> NewestOwnItem(PageWalk& walk, const ListReader& reader,
                                                  std::string_view boundWarning) {
  std::optional<std::int64_t> newest;
  for (bool more = true; more;) {
    const Result<http::Response> listed = reader.fetch(walk.URL());
    if (!listed) return Fail(listed.error());
    const Result<std::optional<std::int64_t>> own = reader.pick(listed->body);
    if (!own) return Fail(reader.mask(own.error().Message()));
    // A page with none of ours keeps the find from an earlier page.
    if (*own) newest = *own;
    const Result<bool> advanced = walk.Advance(*listed);
    if (!advanced) return Fail(reader.mask(advanced.error().Message()));
    more = *advanced;
  }
  if (walk.StoppedAtBound() && !newest) log::Default().Log(log::Level::Warn, boundWarning);
  return newest;
}

}  // namespace tallyvane::forge
