// The rel="next" entry of a Link header: entries "<URL>; param; param" separated by commas
// outside the brackets, rel quoted or not and possibly naming several relations.
#include "http/link.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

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

namespace {

// A path segment that names the current or the parent directory, its dots written plainly or
// percent-encoded: a server decodes "%2e" before it resolves the path.
int dotSegment(std::string_view segment) {
  int dots = 0;
  for (std::size_t i = 0; i < segment.size();) {
    if (segment[i] == '.') {
      ++i;
    } else if (segment.substr(i, 3) == "%2e" || segment.substr(i, 3) == "%2E") {
      i += 3;
    } else {
      return 0;
    }
    if (++dots > 2) return 0;
  }
  return dots;
}

}  // namespace

std::string WithoutDotSegments(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t pathStart = url.find_first_of("/?#", scheme + 3);
  if (pathStart == std::string::npos || url[pathStart] != '/') return url;
  const std::size_t pathEnd = std::min(url.find_first_of("?#", pathStart), url.size());
  const std::string_view path = std::string_view(url).substr(pathStart, pathEnd - pathStart);
  std::vector<std::string_view> kept;
  bool endsInDirectory = false;
  for (std::size_t start = 1; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    const int dots = dotSegment(segment);
    if (dots == 2 && !kept.empty()) kept.pop_back();
    if (dots == 0) kept.push_back(segment);
    endsInDirectory = dots != 0 && end == path.size();
    start = end + 1;
  }
  std::string out = url.substr(0, pathStart);
  for (const std::string_view segment : kept) {
    out += '/';
    out += segment;
  }
  if (kept.empty() || endsInDirectory) out += '/';
  out += url.substr(pathEnd);
  return out;
}

}  // namespace tallyvane::http
