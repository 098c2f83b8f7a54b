// The table view's tables: the comparison line, the score table and the metrics table, whole
// for the page and fitted row by row for the comment. Pure functions.
#include "report/table_view.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gate/gate.h"
#include "report/cases_view.h"
#include "report/report_internal.h"
#include "report/table_view_internal.h"
#include "summary/metrics.h"
#include "summary/number.h"
#include "summary/percent.h"
#include "support/text.h"

namespace tallyvane::report {
namespace {

using Kind = SummaryTree::Kind;

// A table as its rows, each a line of its own, so it can be cut after any row.
struct Table {
  std::string head;  // from <table> to <tbody>
  std::vector<std::string> rows;
  std::size_t columns = 0;
  std::string_view noun;  // what a row is, for the note that counts the rows left out
};

constexpr std::string_view kTableTail = "</tbody>\n</table>\n";

std::string headOf(const std::vector<std::string_view>& names, bool gateColumn) {
  std::string head = "<table>\n<thead>\n<tr>";
  for (std::string_view name : names) head += "<th>" + std::string(name) + "</th>";
  if (gateColumn) head += "<th>Gate</th>";
  return head + "</tr>\n</thead>\n<tbody>\n";
}

void appendCell(std::string& row, std::string_view text) {
  row += "<td>";
  row += text;
  row += "</td>";
}

constexpr std::string_view kRise = "\U0001F7E2 ";
constexpr std::string_view kFall = "\U0001F534 ";

// With an interval the marker says whether the change is real: none when the interval holds
// zero, else the side of zero the interval lies on.
std::string changeCell(double diff, const cases::ScoreChange* change) {
  const std::string text = summary::FormatPointChange(diff);
  if (change != nullptr && change->estimate.interval) {
    // A change that rounds to zero keeps no marker, whatever its interval says.
    if (!change->estimate.Significant() || text == "0.00 pp") return text;
    return std::string(change->estimate.Below() ? kFall : kRise) + text;
  }
  if (text.starts_with('+')) return std::string(kRise) + text;
  if (text.starts_with('-')) return std::string(kFall) + text;
  return text;
}

std::optional<Table> scoreTable(const summary::Scores& scores, const gate::Verdict* verdict,
                                const CaseView& view) {
  if (!scores || scores->empty()) return std::nullopt;
  std::vector<gate::Mark> marks;
  if (verdict != nullptr) marks = gate::MarkEach(*verdict, scores->size());
  const cases::Comparison* compared = view.comparison;
  std::vector<std::string_view> names = {"Score", "Value", "Change"};
  if (compared != nullptr) names.insert(names.end(), {"95% interval", "Cases"});
  names.insert(names.end(), {"Improvements", "Regressions"});
  Table t{
      headOf(names, verdict != nullptr), {}, names.size() + (verdict != nullptr ? 1 : 0), "score"};
  t.rows.reserve(scores->size());
  for (std::size_t i = 0; i < scores->size(); ++i) {
    const summary::Score& s = (*scores)[i];
    std::string row = "<tr><td>";
    detail::appendCellText(row, s.name);
    row += "</td>";
    appendCell(row, s.score ? summary::FormatPercent(*s.score) : "");
    const cases::ScoreChange* change = compared != nullptr ? compared->Find(s.name) : nullptr;
    appendCell(row, s.diff ? changeCell(*s.diff, change) : "");
    if (compared != nullptr) {
      appendCell(row, change != nullptr ? IntervalCell(change->estimate) : "");
      appendCell(row, change != nullptr ? std::to_string(change->estimate.pairs) : "");
    }
    appendCell(row, s.improvementsText);
    appendCell(row, s.regressionsText);
    if (verdict != nullptr) {
      appendCell(row, marks[i] == gate::Mark::Passed   ? "\u2705"
                      : marks[i] == gate::Mark::Failed ? "\u274C"
                                                       : "");
    }
    t.rows.push_back(row + "</tr>\n");
  }
  return t;
}

std::optional<Table> metricTable(const SummaryTree& summary) {
  const std::vector<summary::Metric> metrics = summary::ExtractMetrics(summary);
  if (metrics.empty()) return std::nullopt;
  Table t{headOf({"Metric", "Value", "Change"}, false), {}, 3, "metric"};
  for (const summary::Metric& m : metrics) {
    std::string row = "<tr><td>";
    detail::appendCellText(row, m.name);
    row += "</td><td>";
    if (m.number) detail::appendCellText(row, summary::FormatMetric(*m.number, m.unitText, false));
    row += "</td><td>";
    if (m.diff) detail::appendCellText(row, summary::FormatMetric(*m.diff, m.unitText, true));
    t.rows.push_back(row + "</td></tr>\n");
  }
  return t;
}

const SummaryTree::Node* textMember(const SummaryTree& summary, std::string_view key) {
  const SummaryTree::Node* node = summary.Member(0, key);
  return node != nullptr && node->kind == Kind::String && node->size > 0 ? node : nullptr;
}

// "Compared with <code>BASE</code> · <a href=URL>NAME in Braintrust</a>", each part only when
// the summary names it; a link only to a web address.
std::string comparisonLine(const SummaryTree& summary, std::string_view experimentName,
                           const CaseView& view) {
  const SummaryTree::Node* base = textMember(summary, "comparison_experiment_name");
  const SummaryTree::Node* url = textMember(summary, "experiment_url");
  if (url != nullptr && !url->Text().starts_with("https://") &&
      !url->Text().starts_with("http://")) {
    url = nullptr;
  }
  if (base == nullptr && url == nullptr) return {};
  std::string line = "<p>";
  if (base != nullptr) {
    line += "Compared with <code>";
    detail::appendCellText(line, base->Text());
    line += "</code>";
    if (view.daysOlder) line += " (" + std::to_string(*view.daysOlder) + " days older)";
  }
  if (url != nullptr) {
    if (base != nullptr) line += " \u00B7 ";
    const SummaryTree::Node* name = textMember(summary, "experiment_name");
    line += "<a href=\"";
    detail::appendCellText(line, url->Text());
    line += "\">";
    detail::appendCellText(line, name != nullptr ? name->Text() : experimentName);
    line += " in Braintrust</a>";
  }
  return line + "</p>\n";
}

std::size_t wholeSize(const std::optional<Table>& t) {
  if (!t) return 0;
  std::size_t n = CodePointCount(t->head) + kTableTail.size();
  for (const std::string& row : t->rows) n += CodePointCount(row);
  return n;
}

std::string noteRow(const Table& t, std::size_t left) {
  return "<tr><td colspan=\"" + std::to_string(t.columns) + "\">\u2026 " + std::to_string(left) +
         " more " + std::string(t.noun) + (left == 1 ? "" : "s") +
         ": the whole summary is in summary.html</td></tr>\n";
}

// The smallest a cut table can be: its frame and the note, sized for every row left out.
std::size_t cutSize(const std::optional<Table>& t) {
  if (!t) return 0;
  return CodePointCount(t->head) + kTableTail.size() + CodePointCount(noteRow(*t, t->rows.size()));
}

// Appends `t` whole when it fits in `room` code points, else the rows that fit with the note.
void appendFitted(std::string& out, const std::optional<Table>& t, std::size_t room) {
  if (!t) return;
  out += t->head;
  std::size_t shown = t->rows.size();
  if (wholeSize(t) > room) {
    std::size_t used = cutSize(t);
    for (shown = 0; shown < t->rows.size(); ++shown) {
      const std::size_t size = CodePointCount(t->rows[shown]);
      if (used + size > room) break;
      used += size;
    }
  }
  for (std::size_t i = 0; i < shown; ++i) out += t->rows[i];
  if (shown < t->rows.size()) out += noteRow(*t, t->rows.size() - shown);
  out += kTableTail;
}

// What is left of `room` once `used` is taken from it; nothing when `used` takes it all.
std::size_t roomLeft(std::size_t room, std::size_t used) {
  return room > used ? room - used : 0;
}

}  // namespace

namespace detail {

void appendCellText(std::string& out, std::string_view s) {
  appendEscapedHTML(out, s, Escaping::Markdown);
}

}  // namespace detail

std::string CommentTables(const SummaryTree& summary, const summary::Scores& scoreModel,
                          std::string_view experimentName, const gate::Verdict* verdict,
                          std::size_t room, const CaseView& view) {
  std::string line = comparisonLine(summary, experimentName, view);
  const std::optional<Table> scores = scoreTable(scoreModel, verdict, view);
  const std::optional<Table> metrics = metricTable(summary);
  // The least a table can take: whole, or cut to its note when that is shorter.
  const auto least = [](const std::optional<Table>& t) {
    return std::min(wholeSize(t), cutSize(t));
  };
  // A line of names too long for the room goes before any table does.
  if (CodePointCount(line) + least(scores) + least(metrics) > room) line.clear();
  const std::size_t lineSize = CodePointCount(line);
  std::string out = line;
  if (lineSize + least(scores) + wholeSize(metrics) <= room) {
    // The metrics are few; the scores give way first.
    appendFitted(out, scores, roomLeft(room, lineSize + wholeSize(metrics)));
    appendFitted(out, metrics, SIZE_MAX);
  } else {
    // The scores keep the rows that fit in their half (more when the metrics need less than
    // the other half); the metrics get what is left, never less than their least.
    const std::size_t half = roomLeft(room, lineSize) / 2;
    const std::size_t scoreRoom =
        std::max(least(scores), std::min(half, roomLeft(room, lineSize + least(metrics))));
    const std::size_t before = CodePointCount(out);
    appendFitted(out, scores, scoreRoom);
    appendFitted(out, metrics, roomLeft(room, lineSize + CodePointCount(out) - before));
  }
  return out;
}

Status WriteTableViewPage(const SummaryTree& summary, const summary::Scores& scores,
                          std::string_view experimentName, const gate::Verdict* verdict,
                          PageSink& sink, const CaseView& view) {
  std::string tables =
      "<div id=\"tvx-glance\">\n<style>\n#tvx-glance table { border-collapse: collapse; "
      "margin: 0 0 1em; }\n#tvx-glance th, #tvx-glance td { border: 1px solid #d0d7de; "
      "padding: 4px 10px; text-align: left; }\n</style>\n";
  tables += comparisonLine(summary, experimentName, view);
  if (scores) tables += detail::ScoreChart(*scores);
  appendFitted(tables, scoreTable(scores, verdict, view), SIZE_MAX);
  appendFitted(tables, metricTable(summary), SIZE_MAX);
  if (view.comparison != nullptr) tables += PageWorseCases(*view.comparison, kCasesPageLimit);
  tables += "</div>\n";
  // With a gate, its verdict comes first, as in the comment.
  if (verdict != nullptr) tables.insert(0, VerdictLine(*verdict) + "\n");
  return detail::writePage(summary, experimentName, tables, sink);
}

}  // namespace tallyvane::report
