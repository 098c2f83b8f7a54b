// The renderer's one-call forms, for the tests, fuzz targets and benchmarks that check it:
// the whole document straight from the summary text, one list, one escaped or linked text.
// Nothing of a run calls them; a run decodes once and renders through report.h.
// Single-threaded, as report.h.
#pragma once

#include <string>
#include <string_view>

#include "report/report.h"
#include "support/error.h"
#include "support/json.h"

namespace tallyvane::report {

// Decodes `jsonInput` as DecodeSummary does (same errors) and renders it: the whole page
// (WritePage's bytes) when `prepOutputForGithub` is false, the whole collapsible <details>
// fragment when true.
Result<std::string> ConvertJSONToHTML(std::string_view jsonInput, std::string_view experimentName,
                                      bool prepOutputForGithub);

// The fragment of ConvertJSONToHTML, fitted to `budget` as FitFragment fits it.
Result<std::string> ConvertJSONToHTML(std::string_view jsonInput, std::string_view experimentName,
                                      FragmentBudget budget);

// An object (or, for traverseArray, an array) as a nested <ul> list indented by `depth` tabs.
// Any tree the JSON reader accepts renders, whatever its depth; a value of the wrong kind
// renders as the empty list.
std::string traverseData(const json::Value& data, int depth);
std::string traverseArray(const json::Value& data, int depth);

// & < > " ' replaced by &amp; &lt; &gt; &#34; &#39;; everything else unchanged.
std::string escapeHTML(std::string_view s);

// `s` escaped, and made a link when it is a request URI or a single e-mail address.
std::string validateAndWrapLinks(std::string_view s);

}  // namespace tallyvane::report
