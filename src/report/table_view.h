// The table view: the result at a glance above the summary tree, a score table and a metrics
// table in the comment, and the same tables with a bar chart on the page. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "report/report.h"

namespace tallyvane::gate {
struct Gate;
}  // namespace tallyvane::gate

namespace tallyvane::report {

// What the comment opens with in table view, one element a line, every line ending with a
// line feed: the line naming the comparison and linking the experiment, the score table
// (with a Gate column when `gate` is given), the metrics table; each left out when the
// summary lacks what it shows, so a summary with none of them gives the empty text. Texts are
// HTML-escaped, line feeds and carriage returns as character references, so Markdown keeps
// it as one HTML block. When it has more than `room` code points, the score table keeps the
// rows that fit and ends with "… K more scores: the whole summary is in summary.html" (the
// metrics table likewise, when even no score row leaves it room; the comparison line goes
// when not even the bare tables leave room for it).
std::string CommentTables(const SummaryTree& summary, std::string_view experimentName,
                          const gate::Gate* gate, std::size_t room);

// The page of WritePage with, after its heading, the comparison line, a bar chart of the
// scores (inline SVG) and both tables whole, then the tree as always.
Status WriteTableViewPage(const SummaryTree& summary, std::string_view experimentName,
                          const gate::Gate* gate, PageSink& sink);

}  // namespace tallyvane::report
