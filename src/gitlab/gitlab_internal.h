// The pieces of the GitLab layer shared between its files: the API client, the failure texts,
// the page links and the note records. Internal to the GitLab layer; exposed for its tests and
// fuzzers. Pure functions, except APIClient.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "forge/marker.h"
#include "http/http.h"
#include "support/error.h"
#include "support/json.h"

namespace tallyvane::gitlab::detail {

// One GitLab client per note: every request goes to an address below `base` with the token.
class APIClient {
 public:
  APIClient(http::Client& http, std::string_view token);

  // Sends `method` to `url` with `body` (JSON, when not empty). Fails with the transfer's
  // text, with failureText for a status outside 200..299, or with the body's read error.
  Result<http::Response> send(std::string_view method, const std::string& url, std::string body);

  // `text` without the token in any form.
  std::string Mask(std::string text) const;

 private:
  http::Client& http_;
  std::string token_;
};

// "METHOD URL: STATUS MESSAGE" for a failed `response`: MESSAGE is the answer's "message" when
// it is a text, its compact JSON when it is an object or an array, else its "error" text,
// else nothing (and then no blank after the status). A message that begins with the status
// code, as GitLab writes them ("401 Unauthorized"), stands in its place. `token` is masked in
// MESSAGE before a long one is cut, so no part of it shows.
std::string failureText(std::string_view method, std::string_view url,
                        const http::Response& response, std::string_view token = {});

// The note record as compact JSON: {"body":"..."}.
std::string noteBody(std::string_view text);

// The id of the last note in the list `body` (a JSON array of note records) that is ours: not
// a system note, its body ending with the marker line, written by user `userID`; nullopt when
// none is. An error for invalid JSON, a list that is no array, an item that is no object, a
// body that is no text, a non-integer id of a note that is ours.
Result<std::optional<std::int64_t>> lastOwnNote(std::string_view body, std::int64_t userID,
                                                const forge::Marker& marker);

// The "id" of the user record `body` (GET /user); an error when there is none.
Result<std::int64_t> userID(std::string_view body);

// Decodes a success body as a record: an error for invalid JSON or a top that is no object,
// naming `what`.
Status checkRecord(std::string_view body, std::string_view what);

}  // namespace tallyvane::gitlab::detail
