// Report rendering: the decoded summary as an HTML page streamed to a sink, as the fitted
// fragment a comment carries, and the verdict's line. What a run calls; the one-call forms
// the tests check the renderer through are in report/testing.h. Single-threaded: a tree is
// rendered by one thread at a time (its nodes cache their text form as they are read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "summary/summary_tree.h"
#include "support/error.h"

namespace tallyvane::gate {
struct Verdict;
}  // namespace tallyvane::gate

namespace tallyvane::report {

using summary::SummaryTree;  // the tree every document here is rendered from

// A comment's room for the fragment, in Unicode code points (GitHub's measure of a body).
struct FragmentBudget {
  std::size_t codePoints;
  // Whether summary.html stopped at its size limit (kPageLimit): the closing note then says
  // that the page holds the first part of the summary, not the whole of it.
  bool pageCut = false;
};

// Where a streamed page goes, piece after piece.
class PageSink {
 public:
  virtual ~PageSink() = default;
  // Takes the next bytes of the page; an error stops the page there and is passed on.
  virtual Status Write(std::string_view bytes) = 0;
  // Told once, before the bytes of the note, when the page stops at its size limit.
  virtual void Cut() {}
};

// The summary tree that a run decodes once and renders as page and fragment. Decodes
// `jsonInput` (an object or null; a top-level value of another kind is an error naming that
// kind, a decoding failure the reader's error unchanged), then replaces each of `secrets` (the
// run's credentials) by "[redacted]" in every key and text of the tree, so no document made
// from it can hold one (secrets shorter than 8 bytes are left alone, as RedactSecret does).
// The tree refers to `jsonInput`, which must outlive it.
Result<SummaryTree> DecodeSummary(std::string_view jsonInput, std::span<const std::string> secrets);
// The same with one secret.
Result<SummaryTree> DecodeSummary(std::string_view jsonInput, std::string_view secret);
// The same, the tree holding the text: it keeps only what it refers to, so a large summary is
// not held as text and tree at once (summary::DecodeOwnedTree).
Result<SummaryTree> DecodeOwnedSummary(std::string jsonInput, std::span<const std::string> secrets);

// The most bytes a page has: a browser cannot show more, and a summary a few kilobytes long
// but thousands of levels deep would otherwise indent its way to hundreds of megabytes.
inline constexpr std::size_t kPageLimit = std::size_t{256} << 20;

// The page of a decoded summary, handed to `sink` in pieces
// of about 64 KiB, so memory does not grow with the page. A page over `limit` bytes is cut as
// the fitted fragment is, in bytes: the outermost list then ends with an item saying how many
// entries were left out and that the page stops at its size limit. Returns the sink's first
// error unchanged; nothing more is written after it.
Status WritePage(const SummaryTree& summary, std::string_view experimentName, PageSink& sink,
                 std::size_t limit = kPageLimit);

// WritePage's page stating the quality gate's `verdict` (VerdictLine, whole) under its
// heading, before the tree.
Status WritePage(const SummaryTree& summary, std::string_view experimentName,
                 const gate::Verdict& verdict, PageSink& sink);

// The collapsible <details> fragment of a decoded summary, fitted to `budget`. It is posted
// where it is rendered as Markdown, so its texts are escaped as by escapeHTMLForMarkdown and
// no line of it is blank. When the whole fragment has at most budget.codePoints code points,
// it is returned whole. Otherwise the same frame holds the tree, in the same layout and order,
// up to the last item for which the rest still fits; the lists open there are closed as usual,
// and the outermost list ends with an item saying how many entries (items at every depth)
// were left out and that summary.html holds them all. Built item by item: nothing longer than
// the result is ever made. When not even the frame and that note fit (an experiment name near
// the budget), they are returned over the budget.
std::string FitFragment(const SummaryTree& summary, std::string_view experimentName,
                        FragmentBudget budget);

// & < > " ' replaced by &amp; &lt; &gt; &#34; &#39;, and line feed and carriage return by
// &#10; and &#13;: for HTML inside a body rendered as Markdown, where a blank line would end
// the HTML block.
std::string escapeHTMLForMarkdown(std::string_view s);

// The verdict as one HTML line for the pull-request comment, without a line feed:
// "<p><strong>Quality gate passed</strong> (N scores)</p>" or
// "<p><strong>Quality gate failed:</strong> FAILURES</p>", the failures HTML-escaped and
// joined by "; ". When that would exceed `limit` code points, the failures that fit are
// followed by "; and N more in the job log" (or all stand as "N failures, listed in the job
// log"), so a long list cannot crowd the summary out of the comment.
std::string VerdictLine(const gate::Verdict& verdict, std::size_t limit = SIZE_MAX);

}  // namespace tallyvane::report
