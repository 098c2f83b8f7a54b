// What the report's own files share, and what its tests, fuzz targets and benchmark reach
// inside the report for. Not part of the report's interface (report.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "report/report.h"

namespace tallyvane::report::detail {

// Where an escaped text goes. A body that a forge renders as Markdown (the comment, the job
// summary) is one HTML block there, which ends at the first blank line: in it a line feed and
// a carriage return inside a text are written as references too (kLineBreakEntities).
enum class Escaping : unsigned char { Html, Markdown };

// The append-into-a-buffer form of escapeHTML (report/testing.h; escapeHTMLForMarkdown with
// Escaping::Markdown), so a whole document is built in one string (summary::AppendNumber is
// the numbers' form; report/links/links.h has the links').
void appendEscapedHTML(std::string& out, std::string_view s, Escaping escaping = Escaping::Html);

// Pieces of the list markup, shared by the list writer and the list's size.
inline constexpr std::string_view kListOpen = "<ul>\n";
inline constexpr std::string_view kListClose = "</ul>";
inline constexpr std::string_view kHeadStart = "\t<li class=\"entry\" id=\"";
inline constexpr std::string_view kHeadMiddle = "\"><span class=\"key\"><strong>";
inline constexpr std::string_view kHeadEnd = ":</strong></span>";
inline constexpr std::string_view kItemOpen = "\t<li>";
inline constexpr std::string_view kItemClose = "</li>\n";
inline constexpr std::string_view kNestedItemClose = "\t</li>\n";
inline constexpr std::string_view kInvalid = "Invalid";

// A streamed document is handed to its sink in pieces of about this size.
inline constexpr std::size_t kFlushBytes = 64 * 1024;

// The room for a fitted list: the budget of the whole document, and the size of what follows
// the list in it. Both count code points (a comment's measure), or bytes for a page.
struct ListBudget {
  std::size_t room;
  std::size_t tail;
  // Set for a page, whose budget and tail count bytes: the note then says that the page stops
  // at its size limit, spelled as here ("256 MiB"), rather than pointing to the page.
  std::string_view pageLimitText = {};
  // Set for a fragment whose page stopped at its size limit, spelled likewise: the note then
  // says that the page holds the first part of the summary.
  std::string_view cutPageLimitText = {};
};

// Appends the root list of `tree` (an object or an array; any other value as the empty list)
// as nested <ul> lists indented by `depth` tabs, `out` holding what goes before it. Without a
// budget the whole list is written; with one, item by item while the rest still fits, the
// open lists then closed and the note of what was left out added (FitFragment's rule). With a
// sink, `out` is handed over whenever it holds kFlushBytes or more; returns the sink's first
// error, nothing being written after it. Keys and texts are escaped as `escaping` says.
Status appendList(const SummaryTree& tree, std::size_t depth, std::string& out,
                  const ListBudget* budget, PageSink* sink, Escaping escaping = Escaping::Html);

// WritePage's page with `afterHeading` between its heading and the tree (the table view's
// tables); WritePage is this with nothing there. `afterHeading` counts against `limit`.
Status writePage(const SummaryTree& summary, std::string_view experimentName,
                 std::string_view afterHeading, PageSink& sink, std::size_t limit = kPageLimit);

// About the size of the root list of `tree` at `depth`: exact for the markup and the indents,
// which dominate deep trees, the raw size for texts and 20 bytes for numbers. For documents
// built whole in memory, so they are allocated once; a streamed page needs none of it.
std::size_t estimateListSize(const SummaryTree& tree, std::size_t depth);
// At least the size of that list in bytes, from the same walk with every key and text written
// at its longest; appendList writes a list under its budget by this without fitting it. The
// walk ends once the sum passes `room`, returning a figure past it, not the whole bound.
std::size_t listSizeBound(const SummaryTree& tree, std::size_t depth, std::size_t room = SIZE_MAX);

// Code points of `s` escaped, without writing it.
std::size_t escapedCodePoints(std::string_view s, Escaping escaping = Escaping::Html);
// Bytes of escapeHTML(s), without writing it (the page's measure).
std::size_t escapedBytes(std::string_view s);

// The characters HTML escaping replaces, each with its reference. Every reference is ASCII,
// so it counts as many code points as bytes.
struct Entity {
  char character;
  std::string_view reference;
};
inline constexpr Entity kEntities[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&#34;"}, {'\'', "&#39;"},
};
// What Escaping::Markdown replaces besides.
inline constexpr Entity kLineBreakEntities[] = {{'\n', "&#10;"}, {'\r', "&#13;"}};

// The well-known keys of an evaluation summary, in the order readers expect them: an object's
// members with these keys follow the others, in this order. This is the renderer's
// `precedence` table; the list writer's rankOf (list_writer.cpp) applies it to every object.
inline constexpr std::string_view kRankedKeys[] = {
    "project_name",
    "project_url",
    "experiment_name",
    "experiment_url",
    "comparison_experiment_name",
    "scores",
    "metrics",
    "name",
    "metric",
    "unit",
    "score",
    "diff",
    "improvements",
    "regressions",
};

}  // namespace tallyvane::report::detail
