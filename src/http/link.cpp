// The rel="next" entry of a Link header: entries "<URL>; param; param" separated by commas
// outside the brackets, rel quoted or not and possibly naming several relations.
#include "http/link.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "support/text.h"

namespace tallyvane::http {
namespace {

// Whether the parameters of one entry hold a rel that names "next".
bool relNamesNext(std::string_view params) {
  while (!params.empty()) {
    const std::size_t semi = params.find(';');
    const std::string_view param = TrimBlanks(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || !EqualFoldASCII(TrimBlanks(param.substr(0, eq)), "rel")) {
      continue;
    }
    std::string_view rel = TrimBlanks(param.substr(eq + 1));
    if (rel.size() >= 2 && rel.front() == '"' && rel.back() == '"') {
      rel = rel.substr(1, rel.size() - 2);
    }
    // rel may name several relations, separated by blanks.
    while (!rel.empty()) {
      const std::size_t blank = std::min(rel.find(' '), rel.size());
      if (EqualFoldASCII(rel.substr(0, blank), "next")) return true;
      rel = TrimBlanks(rel.substr(blank));
    }
  }
  return false;
}

// The rel="next" target of one Link header value.
std::optional<std::string> nextInLink(std::string_view rest) {
  while (true) {
    std::size_t open = rest.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = rest.find('>', open);
    if (close == std::string_view::npos) return std::nullopt;
    // No address holds a "<": an unclosed one before it was no entry.
    open = rest.rfind('<', close);
    const std::string_view target = rest.substr(open + 1, close - open - 1);
    rest.remove_prefix(close + 1);
    const std::size_t end = std::min(rest.find(','), rest.size());
    if (relNamesNext(rest.substr(0, end))) return std::string(target);
    rest.remove_prefix(end);
  }
}

}  // namespace

std::optional<std::string> NextPageURL(const Response& response) {
  for (const Header& h : response.headers) {
    if (!EqualFoldASCII(h.name, "Link")) continue;
    if (auto next = nextInLink(h.value)) return next;
  }
  return std::nullopt;
}

PageWalk::PageWalk(std::string first, std::string below, std::string shownBase, int maxPages)
    : url_(std::move(first)),
      below_(std::move(below)),
      shownBase_(std::move(shownBase)),
      maxPages_(maxPages) {}

Result<bool> PageWalk::Advance(const Response& page) {
  fetched_.insert(url_);
  std::optional<std::string> next = NextPageURL(page);
  if (!next) return false;
  if (!next->starts_with(below_)) {
    return Fail("GET " + url_ + ": the next page " + *next + " is not below " + shownBase_);
  }
  if (fetched_.contains(*next)) return false;
  if (page_ == maxPages_) {
    stoppedAtBound_ = true;
    return false;
  }
  ++page_;
  url_ = std::move(*next);
  return true;
}

}  // namespace tallyvane::http
