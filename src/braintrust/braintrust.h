// The two Braintrust REST API calls of a run: the experiment lookup by name and the summary
// fetch. Both go through the run's one http::Client; single-threaded.
#pragma once

#include <string>
#include <string_view>

#include "http/http.h"
#include "support/error.h"

namespace tallyvane::braintrust {

struct ExperimentIDs {
  std::string experimentID;
  std::string baseExpID;  // empty when the experiment has no base experiment
  // Read only when texts, for the case comparison and the baseline's age; a member of another
  // kind leaves them empty rather than failing a lookup that never needed them.
  std::string projectID;
  std::string created;
};

// Looks the experiment up by name at `baseURL` ("https://host", no trailing "/") with
// `apiKey` as bearer credential. Returns the first entry's ids, or an error.
Result<ExperimentIDs> FindExperiment(http::Client& client, std::string_view baseURL,
                                     std::string_view apiKey, std::string_view experimentName);

// Fetches the experiment's score summary; returns the response body unparsed. Compared with
// `comparisonID` when given, else with the base experiment, or without one with itself.
Result<std::string> FetchSummary(http::Client& client, std::string_view baseURL,
                                 std::string_view apiKey, std::string_view experimentID,
                                 std::string_view baseExpID, std::string_view comparisonID = {});

}  // namespace tallyvane::braintrust
