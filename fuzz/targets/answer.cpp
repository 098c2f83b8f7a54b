// Reading a forge answer from a fuzz input, and the next-page invariant.
#include "targets/answer.h"

#include <charconv>
#include <optional>

#include "http/link.h"
#include "support/text.h"

namespace tallyvane::fuzz {

http::Response ReadAnswerInput(std::string_view input, std::string_view* firstLine) {
  http::Response response;
  std::size_t pos = input.find('\n');
  *firstLine = input.substr(0, pos);
  // Parsing stops at the first character that is not a digit, so a first line "404 GET" gives
  // status 404; a line with no leading number leaves the status as it was.
  std::from_chars(firstLine->data(), firstLine->data() + firstLine->size(), response.status);
  while (pos != std::string_view::npos) {
    const std::size_t start = pos + 1;
    // On a last line without a line feed this becomes npos; substr then clamps the count to the
    // end of the input, and the loop stops after that line.
    pos = input.find('\n', start);
    const std::string_view line = input.substr(start, pos - start);
    if (line.empty()) {
      response.body = pos == std::string_view::npos ? "" : input.substr(pos + 1);
      break;
    }
    const std::size_t colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    // A line without a colon becomes a header whose name is the whole line and whose value is
    // empty.
    response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  if (response.HeaderValue("X-Body-Error")) response.bodyError = Error("connection cut");
  return response;
}

std::string CheckNextPage(const http::Response& response) {
  const std::optional<std::string> next = http::NextPageURL(response);
  if (!next) return {};
  for (const http::Header& h : response.headers) {
    // The brackets are part of the search, so a mere piece of a linked address does not count.
    if (EqualFoldASCII(h.name, "Link") && h.value.find("<" + *next + ">") != std::string::npos) {
      return {};
    }
  }
  return "next page not linked: " + *next;
}

}  // namespace tallyvane::fuzz
