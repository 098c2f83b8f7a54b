// The case comparison stage: the chosen baseline, the comparison experiment's age, and the
// two experiments' cases paired and compared, between the summary and the outputs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "braintrust/braintrust.h"
#include "braintrust/events.h"
#include "cases/cases.h"
#include "http/http.h"
#include "summary/summary_tree.h"
#include "support/error.h"

namespace tallyvane::service {

// Where the Braintrust requests go and with which key.
struct BraintrustAccess {
  http::Client& client;
  std::string_view baseURL;
  std::string_view apiKey;
};

// TALLYVANE_BASELINE's experiment in the run's project, or
// 'TALLYVANE_BASELINE: no experiment found with name "X"'.
Result<braintrust::ExperimentRecord> FindBaseline(const BraintrustAccess& access,
                                                  std::string_view name,
                                                  std::string_view projectID);

// What the comparison adds to the outputs. The comparison points into the two case sets.
struct CaseStage {
  cases::Mode mode = cases::Mode::Off;
  cases::Cases before;  // the comparison experiment's
  cases::Cases after;   // the run's
  std::optional<cases::Comparison> comparison;
  std::optional<long> daysOlder;  // when the comparison experiment is over 7 days older

  CaseStage() = default;
  CaseStage(const CaseStage&) = delete;
  CaseStage& operator=(const CaseStage&) = delete;
};

// The comparison of the run's experiment (`run`, named `runName`) with the summary's
// comparison experiment, or `baseline` when one was chosen. Nothing is asked with the mode off
// and no baseline. The age is checked whenever the comparison experiment is known; the cases
// are fetched and compared unless the mode is off. Texts shown of a case are masked of every
// one of `secrets` before they are cut. Fails with a request's or a page's error.
Status CompareCases(const BraintrustAccess& access, cases::Mode mode,
                    const braintrust::ExperimentIDs& run, std::string_view runName,
                    const std::optional<braintrust::ExperimentRecord>& baseline,
                    const summary::SummaryTree& summary, std::span<const std::string> secrets,
                    CaseStage& stage);

// Whole days from `earlier` to `later`, both RFC 3339 date-times; nullopt when either is no
// such text.
std::optional<long> DaysBetween(std::string_view earlier, std::string_view later);

}  // namespace tallyvane::service
