// The pieces of one GitHub request's handling, apart from the requests themselves: the
// rate-limit record, the failure texts, the comment list. Internal to the GitHub layer;
// exposed for its tests and fuzzers. Pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "support/error.h"

namespace tallyvane::github::detail {

// What the last response said about the rate limit. `reset` is in seconds since the epoch;
// kept as a count so any header value stays representable.
struct RateLimit {
  std::int64_t limit = 0;
  std::int64_t remaining = 0;
  std::optional<std::int64_t> reset;
};

// The record from the X-RateLimit-* headers of `response`: absent or non-numeric counts
// read as 0; a reset that is absent, non-numeric or 0 reads as none.
RateLimit readRateLimit(const http::Response& response);

// "[rate reset in 10m00s]" when `reset` is at or after `now`, else
// "[rate limit was reset 5s ago]"; the distance rounded to whole seconds, halves up.
std::string resetPhrase(std::int64_t reset, std::chrono::system_clock::time_point now);

// `seconds` since the epoch in the local zone: "2024-05-01 13:00:00 +0000 UTC".
std::string formatLocalTime(std::int64_t seconds);

// The comment record as compact JSON with a trailing line feed: {"body":"..."}\n.
std::string commentBody(std::string_view summaryHTML);

// The error for `response` to `method` `url` when its status is not a success (202 counts
// as a failure); nullopt for 200..299 other than 202. `token` is masked wherever GitHub's
// answer echoes it into the text.
std::optional<Error> judgeStatus(std::string_view method, std::string_view url,
                                 const http::Response& response,
                                 std::chrono::system_clock::time_point now,
                                 std::string_view token = {});

// The URL of the rel="next" entry of the first Link header of `response` that has one, or
// nullopt when none has.
std::optional<std::string> nextPageURL(const http::Response& response);

// The id of the last comment in the list `body` (a JSON array of comment records, as GitHub
// lists them, oldest first) whose "body" contains `marker`; nullopt when none does. An error
// for invalid JSON, a list that is no array, an item that is no object, a non-integer id.
Result<std::optional<std::int64_t>> lastMarkedComment(std::string_view body,
                                                      std::string_view marker);

// The "number" of a pull-request response body: 0 for an empty body, null, or an object
// without it; an error for invalid JSON, a non-object record or a non-integer number.
Result<std::int64_t> pullRequestNumber(std::string_view body);

}  // namespace tallyvane::github::detail
