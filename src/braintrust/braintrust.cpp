// The Braintrust REST client: the experiment lookup by name and the summary request, with
// the decoding of their answers and the texts of their failures.
#include "braintrust/braintrust.h"

#include <utility>
#include <vector>

#include "support/json.h"
#include "support/text.h"

namespace tallyvane::braintrust {

namespace {

// Sends one GET with the two headers every Braintrust call carries. The HTTP client reads
// the whole body before it returns, so no body stays open past this point and there is no
// closing step that could fail (and so nothing to log about one).
Result<http::Response> get(http::Client& client, std::string url, std::string_view apiKey) {
  http::Request request{
      "GET",
      std::move(url),
      {{"Accept", "application/json"}, {"Authorization", "Bearer " + std::string(apiKey)}},
      ""};
  auto response = client.Do(request);
  // A redirect can put the key into the URL or Location header an error text quotes.
  if (!response) return Fail(RedactSecrets(response.error().Message(), {apiKey}));
  if (response->bodyError) {
    return Fail(Error::Wrap("GET " + response->url + ": error reading response body: ",
                            Error(RedactSecrets(response->bodyError->Message(), {apiKey}))));
  }
  return response;
}

bool isSuccess(int status) {
  return status >= 200 && status <= 299;
}

// The whole body goes into the error, except that a service echoing the credential back
// must not put the key into an error text.
Error statusError(const http::Response& response, std::string_view apiKey) {
  return Error("request to braintrust failed with status code " + std::to_string(response.status) +
               ". Error: " + QuoteBody(RedactSecrets(response.body, {apiKey})));
}

Error typeError(const json::Value& v, std::string_view target) {
  return Error("cannot decode " + json::KindName(v.kind) + " into " + std::string(target));
}

// Decodes a text field. Null leaves the field as it is, like an absent member.
Status decodeText(const json::Value& v, std::string_view name, std::string* out) {
  if (v.IsNull()) return {};
  if (!v.IsString()) return Fail(typeError(v, "\"objects." + std::string(name) + "\" (a text)"));
  *out = v.text;
  return {};
}

Result<ExperimentIDs> decodeEntry(const json::Value& v) {
  ExperimentIDs ids;
  if (v.IsNull()) return ids;
  if (!v.IsObject()) return Fail(typeError(v, "an entry of \"objects\" (an object)"));
  // Member names match without regard to ASCII letter case, as json::Value::Find does.
  // Every matching member is checked in order, so a bad one fails even when a later
  // occurrence of the same field is well-formed; the last occurrence gives the value.
  for (const auto& [key, value] : v.members) {
    if (EqualFoldASCII(key, "id")) {
      if (auto s = decodeText(value, "id", &ids.experimentID); !s) return Fail(s.error());
    } else if (EqualFoldASCII(key, "base_exp_id")) {
      if (auto s = decodeText(value, "base_exp_id", &ids.baseExpID); !s) return Fail(s.error());
    } else if (EqualFoldASCII(key, "project_id") && value.IsString()) {
      ids.projectID = value.text;
    } else if (EqualFoldASCII(key, "created") && value.IsString()) {
      ids.created = value.text;
    }
  }
  return ids;
}

Status decodeObjects(const json::Value& v, std::vector<ExperimentIDs>* out) {
  out->clear();
  if (v.IsNull()) return {};
  if (!v.IsArray()) return Fail(typeError(v, "\"objects\" of the experiment list (a list)"));
  for (const json::Value& item : v.items) {
    auto entry = decodeEntry(item);
    if (!entry) return Fail(std::move(entry.error()));
    out->push_back(std::move(*entry));
  }
  return {};
}

// The lookup record: only "objects", with "id" and "base_exp_id" of each entry. Every entry
// is decoded, so a type error anywhere fails the lookup, even behind a good first entry.
Result<std::vector<ExperimentIDs>> decodeLookup(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc) return Fail(std::move(doc.error()));
  std::vector<ExperimentIDs> objects;
  if (doc->IsNull()) return objects;
  if (!doc->IsObject()) return Fail(typeError(*doc, "the experiment list (an object)"));
  for (const auto& [key, value] : doc->members) {
    if (!EqualFoldASCII(key, "objects")) continue;
    if (auto s = decodeObjects(value, &objects); !s) return Fail(s.error());
  }
  return objects;
}

}  // namespace

Result<ExperimentIDs> FindExperiment(http::Client& client, std::string_view baseURL,
                                     std::string_view apiKey, std::string_view experimentName) {
  std::string url(baseURL);
  url += "/v1/experiment?experiment_name=";
  url += PercentEncode(experimentName);
  auto response = get(client, std::move(url), apiKey);
  if (!response) return Fail(std::move(response.error()));

  // The status comes first: an error page that is no JSON still says what went wrong.
  if (!isSuccess(response->status)) return Fail(statusError(*response, apiKey));
  auto objects = decodeLookup(response->body);
  if (!objects) return Fail(std::move(objects.error()));
  if (objects->empty()) {
    return Fail("no experiment found with name " + std::string(experimentName));
  }
  return std::move(objects->front());
}

Result<std::string> FetchSummary(http::Client& client, std::string_view baseURL,
                                 std::string_view apiKey, std::string_view experimentID,
                                 std::string_view baseExpID, std::string_view comparisonID) {
  std::string url(baseURL);
  url += "/v1/experiment/";
  url += PercentEncode(experimentID);
  url += "/summarize?summarize_scores=true";
  // Without a base experiment the experiment is compared with itself.
  if (!comparisonID.empty()) {
    url += "&comparison_experiment_id=";
    url += PercentEncode(comparisonID);
  } else if (baseExpID.empty()) {
    url += "&comparison_experiment_id=";
    url += PercentEncode(experimentID);
  }
  auto response = get(client, std::move(url), apiKey);
  if (!response) return Fail(std::move(response.error()));
  if (!isSuccess(response->status)) return Fail(statusError(*response, apiKey));
  return std::move(response->body);
}

}  // namespace tallyvane::braintrust
