// The quality gate's verdict as the comment's HTML line, shortened to a room of code points.
// Pure.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gate/gate.h"
#include "report/report.h"
#include "support/text.h"

namespace tallyvane::report {

std::string VerdictLine(const gate::Verdict& verdict, std::size_t limit) {
  if (verdict.Passed()) {
    // Each note once, in the order first met, with the scores that passed under it.
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> notes;
    for (const gate::Outcome& o : verdict.outcomes) {
      if (!o.passed || o.note.empty()) continue;
      auto it = std::ranges::find_if(notes, [&](const auto& n) { return n.first == o.note; });
      if (it == notes.end()) it = notes.insert(notes.end(), {o.note, {}});
      if (std::ranges::find(it->second, o.score) == it->second.end()) it->second.push_back(o.score);
    }
    std::string line =
        "<p><strong>Quality gate passed</strong> (" + std::to_string(verdict.judged) + " scores";
    for (const auto& [note, names] : notes) {
      std::string listed;
      for (std::string_view name : names) {
        if (!listed.empty()) listed += ", ";
        listed += name;
      }
      line += "; " + escapeHTMLForMarkdown(std::string(note) + ": " + listed);
    }
    return line + ")</p>";
  }
  constexpr std::string_view kHead = "<p><strong>Quality gate failed:</strong> ";
  constexpr std::string_view kTail = "</p>";
  const std::string whole = escapeHTMLForMarkdown(gate::FailureList(verdict));
  std::size_t used = kHead.size() + kTail.size();
  if (used + CodePointCount(whole) <= limit) {
    return std::string(kHead) + whole + std::string(kTail);
  }
  // Room for the note that counts the rest; it is ASCII and far shorter than this.
  constexpr std::size_t kNoteRoom = 64;
  used += kNoteRoom;
  const std::vector<const gate::Outcome*> failures = verdict.Failures();
  std::string listed;
  std::size_t shown = 0;
  for (const gate::Outcome* failure : failures) {
    const std::string piece = (shown > 0 ? "; " : "") + escapeHTMLForMarkdown(failure->text);
    const std::size_t size = CodePointCount(piece);
    if (used + size > limit) break;
    used += size;
    listed += piece;
    ++shown;
  }
  const std::size_t rest = failures.size() - shown;
  if (shown == 0) {
    listed = std::to_string(rest) + " failures, listed in the job log";
  } else {
    listed += "; and " + std::to_string(rest) + " more in the job log";
  }
  return std::string(kHead) + listed + std::string(kTail);
}

}  // namespace tallyvane::report
