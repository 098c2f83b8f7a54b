// The quality gate's verdict as the comment's HTML line, shortened to a room of code points.
// Pure.
#include <string>
#include <string_view>
#include <vector>

#include "gate/gate.h"
#include "report/report.h"
#include "support/text.h"

namespace tallyvane::report {

std::string VerdictLine(const gate::Verdict& verdict, std::size_t limit) {
  if (verdict.Passed()) {
    return "<p><strong>Quality gate passed</strong> (" + std::to_string(verdict.judged) +
           " scores)</p>";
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
