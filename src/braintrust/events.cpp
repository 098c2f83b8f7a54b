// The case comparison's Braintrust requests: the experiment of a name in a project, and the
// pages of an experiment's events.
#include "braintrust/events.h"

#include <utility>

#include "support/text.h"

namespace tallyvane::braintrust {
namespace {

// Kept as text because it is spliced unquoted into the request body, where it reads as a JSON
// number.
constexpr std::string_view kPageSize = "1000";

// Takes the request by value, so the headers land on a copy: the caller can send the same request
// again for the next page without its headers piling up, and still has method and URL for its own
// error texts.
Result<http::Response> send(http::Client& client, http::Request request, std::string_view apiKey) {
  request.headers.push_back({"Accept", "application/json"});
  request.headers.push_back({"Authorization", "Bearer " + std::string(apiKey)});
  const std::string method = request.method;
  const std::string url = request.url;
  auto response = client.Do(request);
  if (!response) return Fail(RedactSecrets(response.error().Message(), {apiKey}));
  if (response->bodyError) {
    return Fail(RedactSecrets(
        method + " " + url + ": error reading response body: " + response->bodyError->Message(),
        {apiKey}));
  }
  // Only 2xx passes, so both callers can parse the body without looking at the status again.
  if (response->status < 200 || response->status > 299) {
    // The key is masked before the body is quoted, so the mask meets the bytes as the service sent
    // them.
    return Fail(method + " " + url + ": " + std::to_string(response->status) + " " +
                QuoteBody(RedactSecrets(response->body, {apiKey})));
  }
  return response;
}

Error decodeError(const http::Request& request, std::string_view what) {
  return Error(request.method + " " + request.url + ": cannot decode " + std::string(what));
}

// A member that must be a text when present; null reads as absent.
bool optionalText(const json::Value& object, std::string_view name, std::string* out) {
  // Absent and null leave `*out` untouched and succeed; false means only that the member has
  // another kind.
  const json::Value* v = object.Find(name);
  if (v == nullptr || v->IsNull()) return true;
  if (!v->IsString()) return false;
  *out = v->text;
  return true;
}

}  // namespace

Result<std::optional<ExperimentRecord>> FindExperimentInProject(http::Client& client,
                                                                std::string_view baseURL,
                                                                std::string_view apiKey,
                                                                std::string_view name,
                                                                std::string_view projectID) {
  http::Request request;
  // Encoding both values keeps a name such as "a&b" one parameter, sent as "a%26b".
  request.url = std::string(baseURL) + "/v1/experiment?experiment_name=" + PercentEncode(name) +
                "&project_id=" + PercentEncode(projectID);
  auto response = send(client, request, apiKey);
  if (!response) return Fail(std::move(response.error()));
  auto doc = json::Parse(response->body);
  if (!doc) return Fail(Error::Wrap(request.method + " " + request.url + ": ", doc.error()));
  const json::Value* objects = doc->Find("objects");
  if (!doc->IsObject() || objects == nullptr || !objects->IsArray()) {
    return Fail(decodeError(request, "the experiment list (an object with \"objects\")"));
  }
  // An empty list is a successful answer with no record, which the caller can tell apart from a
  // failed request.
  if (objects->items.empty()) return std::optional<ExperimentRecord>();
  const json::Value& first = objects->items.front();
  ExperimentRecord record;
  // An absent or null "id" passes optionalText and is caught by the empty check. The other three
  // members may be missing, but a wrong kind fails the lookup, unlike in FindExperiment, which
  // ignores it for "project_id" and "created".
  if (!first.IsObject() || !optionalText(first, "id", &record.id) || record.id.empty() ||
      !optionalText(first, "name", &record.name) ||
      !optionalText(first, "project_id", &record.projectID) ||
      !optionalText(first, "created", &record.created)) {
    return Fail(decodeError(request, "an entry of \"objects\" (an experiment with an \"id\")"));
  }
  if (record.name.empty()) record.name = std::string(name);
  return std::optional<ExperimentRecord>(std::move(record));
}

Result<EventsEnd> FetchExperimentEvents(http::Client& client, std::string_view baseURL,
                                        std::string_view apiKey, std::string_view experimentID,
                                        std::size_t maxPages, const EventPage& page) {
  http::Request request;
  request.method = "POST";
  request.url = std::string(baseURL) + "/v1/experiment/" + PercentEncode(experimentID) + "/fetch";
  request.headers.push_back({"Content-Type", "application/json"});
  // A repeated POST must stay a POST with its body, never turn into a GET.
  request.keepMethod = true;
  std::string cursor;
  for (std::size_t pages = 0;; ++pages) {
    // Tested before sending: with `maxPages` 2, a second page that still carries a cursor ends
    // here without a third request, and 0 sends none.
    if (pages == maxPages) return EventsEnd::TooManyPages;
    // Rebuilt for each page: first {"limit":1000}, then {"limit":1000,"cursor":"abc"} after an
    // answer whose cursor was "abc".
    request.body = "{\"limit\":";
    request.body += kPageSize;
    if (!cursor.empty()) {
      request.body += ",\"cursor\":";
      json::AppendString(request.body, cursor);
    }
    request.body += '}';
    auto response = send(client, request, apiKey);
    if (!response) return Fail(std::move(response.error()));
    auto doc = json::Parse(response->body);
    // Drops the raw text once parsed, so a large page need not be held twice while the callback
    // works on it.
    response->body.clear();
    response->body.shrink_to_fit();
    if (!doc) return Fail(Error::Wrap(request.method + " " + request.url + ": ", doc.error()));
    const json::Value* events = doc->Find("events");
    if (!doc->IsObject() || events == nullptr || !events->IsArray()) {
      return Fail(decodeError(request, "the events page (an object with an \"events\" list)"));
    }
    const json::Value* next = doc->Find("cursor");
    // Checked before the callback runs, so no events are handed out from a page with a malformed
    // cursor.
    if (next != nullptr && !next->IsNull() && !next->IsString()) {
      return Fail(decodeError(request, "the events page's \"cursor\" (a text)"));
    }
    // The callback also gets an empty last page, and its own error ends the reading unchanged.
    auto more = page(*events);
    if (!more) return Fail(std::move(more.error()));
    if (!*more) return EventsEnd::Stopped;
    // An empty page ends the reading even when it carries a cursor.
    if (events->items.empty() || next == nullptr || next->IsNull() || next->text.empty()) {
      return EventsEnd::Complete;
    }
    // Copied out because `doc` ends with this pass of the loop.
    cursor = next->text;
  }
}

}  // namespace tallyvane::braintrust
