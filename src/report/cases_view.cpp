// The case comparison's parts of the table view: the interval cell, the comment's worst cases
// and the page's section of every case that got worse.
#include "report/cases_view.h"

#include <string_view>

#include "report/report_internal.h"
#include "summary/percent.h"
#include "support/text.h"

namespace tallyvane::report {
namespace {

using detail::appendEscapedHTML;
using detail::Escaping;

// Renders a case comparison as HTML fragments for the table view. Both tables build a row in full,
// measure it and append it only if it fits, so a limit never splits markup. They stop at the first
// row too large, which makes the rows shown a prefix of `worse` in its given order. The comment is
// measured in code points and escaped for Markdown, the page in bytes and escaped for HTML.
constexpr std::size_t kCommentRows = 10;
constexpr std::size_t kCaseCodePoints = 80;

// `text` (already cut to kTextLimit) cut further to `limit` code points with "…".
std::string cut(std::string_view text, std::size_t limit) {
  const std::size_t pos = CodePointPrefix(text, limit);
  if (pos >= text.size()) return std::string(text);
  std::string out(text.substr(0, pos));
  // A text already cut ends in "…"; cutting it again must not give two.
  if (!out.ends_with("…")) out += "…";
  return out;
}

void cell(std::string& out, std::string_view text, Escaping escaping) {
  out += "<td>";
  appendEscapedHTML(out, text, escaping);
  out += "</td>";
}

void codeCell(std::string& out, std::string_view text, Escaping escaping) {
  out += "<td><code>";
  appendEscapedHTML(out, text, escaping);
  out += "</code></td>";
}

}  // namespace

std::string IntervalCell(const cases::Estimate& estimate) {
  if (!estimate.interval) return "too few cases";
  std::string low = summary::FormatPointChange(estimate.interval->low);
  // Relies on the formatted number ending in the three bytes " pp": "-3.10 pp" becomes "-3.10".
  // Another unit text there would need another length here.
  low.resize(low.size() - 3);  // " pp" once, after the second number
  return low + " to " + summary::FormatPointChange(estimate.interval->high);
}

std::string CommentWorseCases(const cases::Comparison& comparison, std::size_t room) {
  if (comparison.worse.empty()) return {};
  const std::string head = "<details><summary>Cases that got worse (" +
                           std::to_string(comparison.worse.size()) +
                           ")</summary>\n<table>\n<thead>\n<tr><th>Case</th><th>Score</th>"
                           "<th>Before</th><th>After</th></tr>\n</thead>\n<tbody>\n";
  constexpr std::string_view kTail = "</tbody>\n</table>\n</details>\n";
  // The frame is charged before any row; the tail is ASCII, so its bytes are its code points.
  std::size_t used = CodePointCount(head) + kTail.size();
  std::string rows;
  for (std::size_t i = 0; i < comparison.worse.size() && i < kCommentRows; ++i) {
    const cases::Worse& w = comparison.worse[i];
    std::string row = "<tr>";
    // Cut before escaping, so the cut cannot fall inside a character reference and the 80 counts
    // characters of the input itself. The row's size is taken after escaping.
    codeCell(row, cut(w.after->texts.input, kCaseCodePoints), Escaping::Markdown);
    cell(row, comparison.scores[w.score].name, Escaping::Markdown);
    cell(row, summary::FormatPercent(w.was), Escaping::Markdown);
    cell(row, summary::FormatPercent(w.is), Escaping::Markdown);
    row += "</tr>\n";
    const std::size_t size = CodePointCount(row);
    // Stops instead of trying the next row: a shorter case further down must not appear while one
    // ahead of it is missing.
    if (used + size > room) break;
    used += size;
    rows += row;
  }
  // Head and tail alone would show an empty table.
  if (rows.empty()) return {};
  return head + rows + std::string(kTail);
}

std::string PageWorseCases(const cases::Comparison& comparison, std::size_t limit) {
  std::string out =
      "<h2>Cases that got worse</h2>\n<table>\n<thead>\n<tr><th>Input</th><th>Expected</th>"
      "<th>Output before</th><th>Output after</th><th>Score</th><th>Before</th><th>After</th>"
      "</tr>\n</thead>\n<tbody>\n";
  constexpr std::string_view kTail = "</tbody>\n</table>\n";
  // Room for the tail and the note of what was left out, whatever its count.
  constexpr std::size_t kReserve = 160;
  std::size_t shown = 0;
  for (const cases::Worse& w : comparison.worse) {
    std::string row = "<tr>";
    codeCell(row, w.after->texts.input, Escaping::Html);
    codeCell(row, w.after->texts.expected, Escaping::Html);
    codeCell(row, w.before->texts.output, Escaping::Html);
    codeCell(row, w.after->texts.output, Escaping::Html);
    cell(row, comparison.scores[w.score].name, Escaping::Html);
    cell(row, summary::FormatPercent(w.was), Escaping::Html);
    cell(row, summary::FormatPercent(w.is), Escaping::Html);
    row += "</tr>\n";
    // Measured in bytes, escaping included. Even with a 20-digit count the note takes 100 bytes
    // and the tail 18, together 118 of the 160 held back.
    if (out.size() + row.size() + kReserve > limit) break;
    out += row;
    ++shown;
  }
  if (comparison.worse.empty()) {
    out += "<tr><td colspan=\"7\">No case got worse.</td></tr>\n";
  } else if (shown < comparison.worse.size()) {
    // Counts the row that did not fit and all after it: 12 cases with 9 shown give "3 more cases".
    const std::size_t left = comparison.worse.size() - shown;
    out += "<tr><td colspan=\"7\">\u2026 " + std::to_string(left) + " more case" +
           (left == 1 ? "" : "s") + ": the page stops at its size limit</td></tr>\n";
  }
  return out + std::string(kTail);
}

}  // namespace tallyvane::report
