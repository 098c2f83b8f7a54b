// Report rendering: the summary JSON as an HTML page or a pull-request fragment. Pure
// functions: text in, text out; safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "summary/summary_tree.h"
#include "support/error.h"
#include "support/json.h"

namespace tallyvane::gate {
struct Verdict;
}  // namespace tallyvane::gate

namespace tallyvane::report {

using summary::SummaryTree;  // the tree every document here is rendered from

// Decodes `jsonInput` (an object or null) and renders it: the whole page when
// `prepOutputForGithub` is false, the collapsible <details> fragment when true. The fragment
// is posted where it is rendered as Markdown, so its texts are escaped as by
// escapeHTMLForMarkdown and no line of it is blank. On a decoding failure returns the
// reader's error unchanged; a top-level value of another kind is an error naming that kind.
Result<std::string> ConvertJSONToHTML(std::string_view jsonInput, std::string_view experimentName,
                                      bool prepOutputForGithub);

// A comment's room for the fragment, in Unicode code points (GitHub's measure of a body).
struct FragmentBudget {
  std::size_t codePoints;
};

// The fragment of ConvertJSONToHTML, fitted to `budget`. When the whole fragment has at most
// budget.codePoints code points, it is returned byte for byte. Otherwise the same frame holds
// the tree, in the same layout and order, up to the last item for which the rest still fits;
// the lists open there are closed as usual, and the outermost list ends with an item saying
// how many entries (items at every depth) were left out and that summary.html holds them all.
// Built item by item: nothing longer than the result is ever made. When not even the frame
// and that note fit (an experiment name near the budget), they are returned over the budget.
Result<std::string> ConvertJSONToHTML(std::string_view jsonInput, std::string_view experimentName,
                                      FragmentBudget budget);

// Where a streamed page goes, piece after piece.
class PageSink {
 public:
  virtual ~PageSink() = default;
  // Takes the next bytes of the page; an error stops the page there and is passed on.
  virtual Status Write(std::string_view bytes) = 0;
};

// The summary tree that a run decodes once and renders as page and fragment. Decodes
// `jsonInput` as ConvertJSONToHTML does (same errors), then replaces `secret` by "[redacted]"
// in every key and text of the tree, so no document made from it can hold the secret
// (secrets shorter than 8 bytes are left alone, as RedactSecret does). The tree refers to
// `jsonInput`, which must outlive it.
Result<SummaryTree> DecodeSummary(std::string_view jsonInput, std::string_view secret);

// The page of a decoded summary, byte for byte ConvertJSONToHTML's, handed to `sink` in pieces
// of about 64 KiB, so memory does not grow with the page. Returns the sink's first error
// unchanged; nothing more is written after it.
Status WritePage(const SummaryTree& summary, std::string_view experimentName, PageSink& sink);

// The fitted fragment (see above) of a decoded summary.
std::string FitFragment(const SummaryTree& summary, std::string_view experimentName,
                        FragmentBudget budget);

// An object (or, for traverseArray, an array) as a nested <ul> list indented by `depth` tabs.
// Any tree the JSON reader accepts renders, whatever its depth; a value of the wrong kind
// renders as the empty list.
std::string traverseData(const json::Value& data, int depth);
std::string traverseArray(const json::Value& data, int depth);

// & < > " ' replaced by &amp; &lt; &gt; &#34; &#39;; everything else unchanged.
std::string escapeHTML(std::string_view s);

// escapeHTML, and line feed and carriage return replaced by &#10; and &#13;: for HTML inside
// a body rendered as Markdown, where a blank line would end the HTML block.
std::string escapeHTMLForMarkdown(std::string_view s);

// `s` escaped, and made a link when it is a request URI or a single e-mail address.
std::string validateAndWrapLinks(std::string_view s);

// The verdict as one HTML line for the pull-request comment, without a line feed:
// "<p><strong>Quality gate passed</strong> (N scores)</p>" or
// "<p><strong>Quality gate failed:</strong> FAILURES</p>", the failures HTML-escaped and
// joined by "; ". When that would exceed `limit` code points, the failures that fit are
// followed by "; and N more in the job log" (or all stand as "N failures, listed in the job
// log"), so a long list cannot crowd the summary out of the comment.
std::string VerdictLine(const gate::Verdict& verdict, std::size_t limit = SIZE_MAX);

}  // namespace tallyvane::report
