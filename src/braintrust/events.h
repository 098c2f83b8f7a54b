// The Braintrust requests of the case comparison: an experiment looked up by name within a
// project, and an experiment's events read page by page. Through the run's one http::Client;
// single-threaded.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "support/error.h"
#include "support/json.h"

namespace tallyvane::braintrust {

// What the case comparison needs of an experiment record.
struct ExperimentRecord {
  std::string id;
  std::string name;
  std::string projectID;
  std::string created;  // RFC 3339 as the service wrote it; empty when absent
};

// GET {base}/v1/experiment?experiment_name=NAME&project_id=PROJECT: the first entry, or
// nullopt when the project has no experiment of that name. A failed request reads
// "GET URL: STATUS BODY".
Result<std::optional<ExperimentRecord>> FindExperimentInProject(http::Client& client,
                                                                std::string_view baseURL,
                                                                std::string_view apiKey,
                                                                std::string_view name,
                                                                std::string_view projectID);

// Called with each page's "events" array, in order; false stops the reading early.
using EventPage = std::function<Result<bool>(const json::Value& events)>;

// How reading an experiment's events ended.
enum class EventsEnd { Complete, Stopped, TooManyPages };

// POST {base}/v1/experiment/{id}/fetch with {"limit":1000}, then with the answer's cursor
// added, while an answer carries both a non-empty cursor and a non-empty "events" array; at
// most `maxPages` pages. A failed request reads "POST URL: STATUS BODY" (the body quoted as
// every error does, the key masked); an answer that is no such record, "POST URL: cannot
// decode ...".
Result<EventsEnd> FetchExperimentEvents(http::Client& client, std::string_view baseURL,
                                        std::string_view apiKey, std::string_view experimentID,
                                        std::size_t maxPages, const EventPage& page);

}  // namespace tallyvane::braintrust
