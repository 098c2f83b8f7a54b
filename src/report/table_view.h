// The table view: the result at a glance above the summary tree, a score table and a metrics
// table in the comment, and the same tables with a bar chart on the page. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "report/cases_view.h"
#include "report/report.h"
#include "summary/scores.h"

namespace tallyvane::gate {
struct Verdict;
}  // namespace tallyvane::gate

namespace tallyvane::report {

// What the comment opens with in table view, one element a line, every line ending with a
// line feed: the line naming the comparison and linking the experiment, the score table of
// `scores` (the score model of `summary`; with a Gate column read from `verdict` when given),
// the metrics table; each left out when the summary lacks what it shows, so a summary with
// none of them gives the empty text. Texts are HTML-escaped, line feeds and carriage returns
// as character references, so Markdown keeps it as one HTML block. When it has more than
// `room` code points, the score table keeps the rows that fit and ends with "… K more scores:
// the whole summary is in summary.html" (the metrics table likewise, when even no score row
// leaves it room; the comparison line goes when not even the bare tables leave room for it).
// With a case comparison in `view` the score table has "95% interval" and "Cases" after
// "Change", and a change whose interval holds zero has no marker; the comparison line names
// the comparison experiment's age when `view` gives one.
std::string CommentTables(const SummaryTree& summary, const summary::Scores& scores,
                          std::string_view experimentName, const gate::Verdict* verdict,
                          std::size_t room, const CaseView& view = {});

// The most bytes the page's section of the cases that got worse takes.
inline constexpr std::size_t kCasesPageLimit = kPageLimit / 64;

// The page of WritePage with, after its heading, the gate's verdict when there is one
// (VerdictLine, whole), the comparison line, a bar chart of the
// scores (inline SVG) and both tables whole, then the tree as always. With a case comparison
// in `view`, the section of the cases that got worse follows the tables (at most
// kCasesPageLimit bytes).
Status WriteTableViewPage(const SummaryTree& summary, const summary::Scores& scores,
                          std::string_view experimentName, const gate::Verdict* verdict,
                          PageSink& sink, const CaseView& view = {});

}  // namespace tallyvane::report
