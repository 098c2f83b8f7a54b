// The quality gate's verdict as the comment's HTML line: escaped, and shortened to its room.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "gate/gate.h"
#include "report/report.h"

namespace tallyvane::report {
namespace {

using gate::Verdict;

// A verdict of failed outcomes with these texts, each about a score of its own.
Verdict failing(std::initializer_list<std::string> texts) {
  Verdict v;
  for (const std::string& text : texts) {
    v.outcomes.push_back(gate::Outcome{.score = "s", .passed = false, .text = text});
  }
  return v;
}

TEST(VerdictLine, EscapedAndShortenedToItsRoom) {
  const Verdict failed = failing({"a<b&\"c' 0.1 is below 0.2", "score x is not in the summary"});
  EXPECT_EQ(VerdictLine(failed),
            "<p><strong>Quality gate failed:</strong> a&lt;b&amp;&#34;c&#39; 0.1 is below 0.2; "
            "score x is not in the summary</p>");

  // A list too long for the comment keeps what fits and counts the rest.
  const std::string a(90, 'a'), b(90, 'b'), c(90, 'c');
  const Verdict many = failing({a + " is below 0.2", b + " is below 0.2", c + " is below 0.2"});
  const std::string head = "<p><strong>Quality gate failed:</strong> ";
  const std::size_t whole = VerdictLine(many).size();
  EXPECT_EQ(VerdictLine(many, whole), VerdictLine(many));
  EXPECT_EQ(VerdictLine(many, whole - 1),
            head + a + " is below 0.2; " + b + " is below 0.2; and 1 more in the job log</p>");
  EXPECT_EQ(VerdictLine(many, 100), head + "3 failures, listed in the job log</p>");

  Verdict passed;
  passed.judged = 5;
  EXPECT_EQ(VerdictLine(passed), "<p><strong>Quality gate passed</strong> (5 scores)</p>");
}

}  // namespace
}  // namespace tallyvane::report
