// The JUnit XML report: one test case per score of the summary, failing where the quality gate
// fails it, so any CI that shows test results shows the scores with their history. A pure
// renderer of the score model; no I/O.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cases/cases.h"
#include "gate/gate.h"
#include "summary/scores.h"
#include "summary/summary_tree.h"

namespace tallyvane::junit {

// The test-suite and class name of a summary without a "project_name".
inline constexpr std::string_view kDefaultProject = "braintrust";

// The whole report, UTF-8 XML 1.0: a <testsuites> around one <testsuite> named after the
// project, stamped `timestamp`, holding one <testcase> per score of `scores` (the score model
// of `summary`) in summary order. With a `verdict` (nullptr without a gate) each score the
// gate fails carries its failures, and a named score missing from the summary is a failing
// test case of its own. `time`, the evaluation command's wall time, is the suites' `time` in
// seconds (none: no attribute). With a case `comparison` a score's properties add "cases"
// (its pairs) and, with an interval, "interval_low" and "interval_high".
std::string Render(const summary::SummaryTree& summary, const summary::Scores& scores,
                   const gate::Verdict* verdict, std::string_view timestamp,
                   std::optional<std::chrono::milliseconds> time = std::nullopt,
                   const cases::Comparison* comparison = nullptr);

// `text` safe inside an attribute value (`attribute`) or element content: the five entities,
// line breaks and tabs as character references in attributes, a carriage return as one
// everywhere, and every character XML 1.0 does not allow (and every byte that is not UTF-8)
// as U+FFFD.
void AppendEscaped(std::string& out, std::string_view text, bool attribute);

}  // namespace tallyvane::junit
