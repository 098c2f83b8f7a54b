// The table view under the document harness: the comment's tables, fitted to a handful of
// rooms, and the page that shows them. Returns the first broken invariant, or the empty text.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gate/gate.h"
#include "report/report.h"
#include "report/report_internal.h"
#include "report/table_view.h"
#include "summary/scores.h"
#include "targets/html_target.h"

namespace tallyvane::fuzz {
namespace {

// Gathers the written bytes in memory, so that CheckTableView can hold two finished pages against
// each other.
struct StringSink : report::PageSink {
  Status Write(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  std::string text;
};

std::size_t codePoints(std::string_view s) {
  std::size_t n = 0;
  // A byte outside valid UTF-8 has size 1 and size 0 comes only at the end, which the loop
  // condition excludes, so each step moves on.
  for (std::size_t i = 0; i < s.size(); i += reportfuzz::runeAt(s, i).size) ++n;
  return n;
}

// One element a line, and nothing Markdown could take for its own: every line a tag at its
// start and end, no blank line, no carriage return, the tags the tables write and nested, every
// "&" a reference.
std::string checkTableViewMarkup(std::string_view html) {
  static constexpr std::string_view kTags[] = {"p",     "code", "a",  "table", "thead",
                                               "tbody", "tr",   "th", "td"};
  if (html.find('\r') != std::string_view::npos) return "a carriage return in the tables";
  // Names of the elements still open, innermost last; a closing tag must match the last one.
  std::vector<std::string> open;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '\n') {
      // The blank-line test stands first: at i = 0 it is true, so html[i - 1] is not read before
      // the text's start.
      if (i == lineStart || html[lineStart] != '<' || html[i - 1] != '>') {
        return "a line that is not one element at " + std::to_string(lineStart);
      }
      lineStart = i + 1;
    } else if (c == '&') {
      const std::string_view at = html.substr(i);
      bool known = at.starts_with("&#10;") || at.starts_with("&#13;");
      for (const auto& e : report::detail::kEntities) known = known || at.starts_with(e.reference);
      if (!known) return "'&' that is no reference at " + std::to_string(i);
    } else if (c == '>') {
      // The "<" branch jumps over its tag's own ">", so one met here lies in text.
      return "stray '>' at " + std::to_string(i);
    } else if (c == '<') {
      const bool closing = html.substr(i + 1).starts_with('/');
      std::size_t p = i + (closing ? 2 : 1);
      std::string name;
      while (p < html.size() && reportfuzz::isAlpha(html[p])) name += html[p++];
      bool known = false;
      // The whole name must match. Reading stops at the first non-letter, so "<h1>" gives "h" and
      // is refused.
      for (std::string_view k : kTags) known = known || k == name;
      const std::size_t end = html.find('>', p);
      if (!known || end == std::string_view::npos) return "unknown markup at " + std::to_string(i);
      const std::string_view attributes = html.substr(p, end - p);
      // Only an href may hold "<", "&" or a line feed. The loop skips the attributes afterwards,
      // so they are looked at here or not at all.
      if (attributes.find_first_of("<&\n") != std::string_view::npos &&
          !(name == "a" && attributes.starts_with(" href=\"") && attributes.ends_with("\""))) {
        return "unexpected attributes at " + std::to_string(i);
      }
      if (closing) {
        if (open.empty() || open.back() != name) return "misnested </" + name + ">";
        open.pop_back();
      } else {
        open.push_back(name);
      }
      i = end;
    }
  }
  // True of text ending in a line feed and also of empty text, where both are 0; so a summary
  // without tables passes.
  if (lineStart != html.size()) return "the tables do not end with a line feed";
  if (!open.empty()) return "unclosed <" + open.back() + ">";
  return {};
}

}  // namespace

std::string CheckTableView(std::string_view json, std::string_view name) {
  Result<report::SummaryTree> tree = report::DecodeSummary(json, "");
  // CheckDocument calls this only after the same text has rendered as a list, so a refusal here is
  // a disagreement between the two.
  if (!tree) return "the summary decodes for the list but not for the tables";
  gate::Gate gate;
  gate::Thresholds half;
  half.fallback = 0.5;
  gate.Set(gate::kMinScoreVariable, half);
  const summary::Scores scores = summary::ExtractScores(*tree);
  const gate::Verdict verdict = gate::Judge(gate, scores);
  const std::string whole = report::CommentTables(*tree, scores, name, &verdict, SIZE_MAX);
  if (std::string problem = checkTableViewMarkup(whole); !problem.empty()) return problem;
  const std::size_t size = codePoints(whole);
  // The size at room 0 is the floor for the limit below: with 120 code points here and a room of
  // 60, up to 120 are accepted.
  const std::size_t bare = codePoints(report::CommentTables(*tree, scores, name, &verdict, 0));
  // A whole of 900 code points is tried at 900, 600, 450 and 400. One of 300 fits the last room,
  // so there it must come back uncut.
  for (const std::size_t room : {size, size - size / 3, size / 2, std::size_t{400}}) {
    const std::string fitted = report::CommentTables(*tree, scores, name, &verdict, room);
    if (room >= size && fitted != whole) return "tables that fit are cut";
    if (codePoints(fitted) > std::max(room, bare)) {
      return "tables over their room of " + std::to_string(room);
    }
    if (std::string problem = checkTableViewMarkup(fitted); !problem.empty()) return problem;
  }
  StringSink page, list;
  (void)report::WriteTableViewPage(*tree, scores, name, &verdict, page);
  (void)report::WritePage(*tree, name, list);
  // The 6 is the length of "</h1>\n", so `heading` is the offset just after the heading's line,
  // where the list page is split.
  const std::size_t heading = list.text.find("</h1>\n") + 6;
  if (!page.text.starts_with(std::string_view(list.text).substr(0, heading)) ||
      !page.text.ends_with(std::string_view(list.text).substr(heading))) {
    return "the table view's page is not the list's with the tables after its heading";
  }
  return {};
}

}  // namespace tallyvane::fuzz
