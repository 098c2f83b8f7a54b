// Report rendering: the summary JSON as an HTML page or a pull-request fragment. Pure
// functions: text in, text out; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"
#include "support/json.h"

namespace tallyvane::report {

// Decodes `jsonInput` (an object or null) and renders it: the whole page when
// `prepOutputForGithub` is false, the collapsible <details> fragment when true. On a
// decoding failure returns the reader's error unchanged.
Result<std::string> ConvertJSONToHTML(std::string_view jsonInput, std::string_view experimentName,
                                      bool prepOutputForGithub);

// An object (or, for traverseArray, an array) as a nested <ul> list indented by `depth` tabs.
std::string traverseData(const json::Value& data, int depth);
std::string traverseArray(const json::Value& data, int depth);

// & < > " ' replaced by &amp; &lt; &gt; &#34; &#39;; everything else unchanged.
std::string escapeHTML(std::string_view s);

// `s` escaped, and made a link when it is a request URI or a single e-mail address.
std::string validateAndWrapLinks(std::string_view s);

// A double as the shortest decimal that reads back exactly, never with an exponent.
std::string FormatNumber(double value);

}  // namespace tallyvane::report
