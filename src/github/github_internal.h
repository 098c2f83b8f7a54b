// The pieces of the GitHub layer shared between its files: the API client, the rate-limit
// record, the failure texts, the pull-request and comment records. Internal to the GitHub
// layer; exposed for its tests and fuzzers. Pure functions, except APIClient and
// pullRequestToFetch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ci/ci.h"
#include "forge/marker.h"
#include "github/github.h"

#include "http/http.h"
#include "support/error.h"
#include "support/json.h"

namespace tallyvane::github::detail {

inline constexpr std::string_view kPullAccept =
    "application/vnd.github.symmetra-preview+json, application/vnd.github.sailor-v-preview+json";
inline constexpr std::string_view kCommentAccept = "application/vnd.github.v3+json";

// What the last response said about the rate limit. `reset` is in seconds since the epoch;
// kept as a count so any header value stays representable.
struct RateLimit {
  std::int64_t limit = 0;
  std::int64_t remaining = 0;
  std::optional<std::int64_t> reset;
};

// What a request takes for its answer besides a success.
struct Answers {
  // False for an edit: a redirect fails with its status instead of turning into a GET.
  bool followRedirects = true;
  // True for a new comment: a redirect that would repeat the post as a GET fails with its
  // status (the GET's answer would read as the post's success).
  bool keepMethod = false;
  // Statuses handed back for the caller to read rather than failing the request.
  std::vector<int> statuses;
  // Before a repeated try (http::Request::beforeRepeat).
  std::function<bool()> beforeRepeat = {};
};

// One GitHub client per comment: the rate-limit record lives exactly as long as it does, so
// the first answer can hold back the second request but nothing outlives the call.
class APIClient {
 public:
  APIClient(http::Client& http, std::string_view baseURL, std::string_view token, Clock now);

  // A request to `path` below the base address.
  Result<http::Response> send(std::string_view method, std::string_view path,
                              std::string_view accept, std::string body,
                              const Answers& answers = {});

  // A request to a full address below the base, such as the next page GitHub links to.
  Result<http::Response> sendTo(std::string_view method, const std::string& url,
                                std::string_view accept, std::string body,
                                const Answers& answers = {});

  // `text` without the token in any form: for texts that hold what GitHub chose.
  std::string Mask(std::string text) const;

 private:
  std::optional<Error> checkRateLimit(std::string_view method, const std::string& url) const;

  http::Client& http_;
  std::string baseURL_;
  std::string token_;
  std::string authorization_;
  Clock now_;
  RateLimit rate_;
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

// Whose comments a run may edit: the token's own account by its login, or, where the token
// cannot read /user (an installation token such as Actions' GITHUB_TOKEN), any app account
// (user.type "Bot").
struct CommentOwner {
  std::optional<std::string> login;
};

// The id of the last comment in the list `body` (a JSON array of comment records, as GitHub
// lists them, oldest first) that is ours: its "body" ends with the line `marker` and its
// "user" is `owner`; nullopt when none is. An error for invalid JSON, a list that is no array,
// an item that is no object, a "body" that is no string, and an id of ours that is no positive
// whole number.
Result<std::optional<std::int64_t>> lastMarkedComment(std::string_view body,
                                                      const forge::Marker& marker,
                                                      const CommentOwner& owner);

// Who the token is, from the answer of GET /user at `url`: the login of a 200 answer, any app
// account for 401, 403 and 404; an error for any other answer and for a login that is no
// string.
Result<CommentOwner> commentOwner(const http::Response& response, std::string_view url);

// The "number" of a pull-request response body: 0 for an empty body, null, or an object
// without it; an error for invalid JSON, a non-object record or a non-integer number.
Result<std::int64_t> pullRequestNumber(std::string_view body);

// The number of the pull request to fetch, or nullopt (after the skip record) when the
// change request names none. From the Actions sources the payload comes first, then the ref.
// Fails when the event payload cannot be read or is no JSON.
// `skipped`, when given, receives the text of the record logged for a skip.
Result<std::optional<std::int64_t>> pullRequestToFetch(const ci::ChangeRequest& change,
                                                       std::string* skipped = nullptr);

// Decodes a success body into a record: nullopt for an empty body or null, the object
// otherwise; anything else at the top is a type error naming `what`.
Result<std::optional<json::Value>> decodeRecord(std::string_view body, std::string_view what);

// True when `s` holds JSON blanks only.
bool isJSONBlank(std::string_view s);

// A JSON number written as a whole int64 ("12", "-3"; not "1.0" or "1e3"), else nullopt.
std::optional<std::int64_t> wholeNumber(const json::Value* v);

// What stood where an int64 was expected, as the decoding error names it.
std::string unmarshalled(const json::Value* v);

}  // namespace tallyvane::github::detail
