// The comment body through GitHub's Markdown renderer: whatever a summary text holds, the
// rendered comment has the elements and texts of the body's own HTML, so no text can end the
// HTML block early and turn the rest into paragraphs or a code block.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gate/gate.h"
#include "report/report.h"
#include "report/table_view.h"
#include "standins/markdown.h"
#include "support/json.h"
#include "support/text.h"

namespace tallyvane::report {
namespace {

constexpr std::size_t kCommentLimit = 65536;
constexpr std::string_view kMarker = "<!-- tallyvane -->";

// The body a gated run in update mode posts: the fragment fitted to the room the verdict and
// the marker leave, the verdict, the marker.
std::string postedBody(const std::string& summary, std::string_view experimentName) {
  Result<SummaryTree> tree = DecodeSummary(summary, "");
  EXPECT_TRUE(tree.has_value()) << summary;
  if (!tree) return "";
  gate::Gate limits;
  limits.Set("TALLYVANE_MIN_SCORE", gate::ParseThresholds("TALLYVANE_MIN_SCORE", "0.5").value());
  limits.Set("TALLYVANE_MAX_DROP", gate::ParseThresholds("TALLYVANE_MAX_DROP", "0.1").value());
  const gate::Verdict verdict = gate::Judge(limits, summary::ExtractScores(*tree));
  const std::string verdictLine = "\n" + VerdictLine(verdict, kCommentLimit / 2);
  const std::size_t added = CodePointCount(verdictLine) + 1 + kMarker.size();
  return FitFragment(*tree, experimentName, FragmentBudget{kCommentLimit - added}) + verdictLine +
         "\n" + std::string(kMarker);
}

// The table view's body of a gated run: the verdict first, then the comparison line and the
// tables, the collapsed summary, the marker.
std::string verdictFirstBody(const std::string& summary, std::string_view experimentName) {
  Result<SummaryTree> tree = DecodeSummary(summary, "");
  EXPECT_TRUE(tree.has_value()) << summary;
  if (!tree) return "";
  gate::Gate limits;
  limits.Set("TALLYVANE_MIN_SCORE", gate::ParseThresholds("TALLYVANE_MIN_SCORE", "0.5").value());
  const summary::Scores scores = summary::ExtractScores(*tree);
  const gate::Verdict verdict = gate::Judge(limits, scores);
  const std::string first = VerdictLine(verdict, kCommentLimit / 2) + "\n";
  std::size_t budget = kCommentLimit - CodePointCount(first) - 1 - kMarker.size();
  const std::string tables = CommentTables(*tree, scores, experimentName, &verdict, budget / 2);
  budget -= CodePointCount(tables);
  return first + tables + FitFragment(*tree, experimentName, FragmentBudget{budget}) + "\n" +
         std::string(kMarker);
}

std::string jsonText(std::string_view text) {
  std::string out;
  json::AppendString(out, text);
  return out;
}

TEST(MarkdownBody, HostileTextsKeepTheirElementsWhereverTheyStand) {
  struct Text {
    const char* name;
    std::string text;
  };
  // No parentheses or backslashes: each text also stands in the comment of an e-mail address.
  const Text texts[] = {
      {"blank line", "line one\n\nline two"},
      {"CRLF blank line", "line one\r\n\r\nline two"},
      {"line of blanks", "line one\n \t \nline two"},
      {"CR blank line", "line one\r\rline two"},
      {"four-space indent after a blank line", "a\n\n    b"},
      {"four-space indent after a line break", "a\n    b\n\t c"},
      {"only line breaks", "\n\r\n\r"},
      {"list and quote lines", "a\n- item\n> quote\n1. one"},
      {"emphasis", "*a* _b_ **c** __d__ snake_case_name"},
      {"table", "| a | b |\n|---|---|\n| 1 | 2 |"},
      {"code", "`x` ``y``\n```\nfence\n```"},
      {"strikethrough", "~~gone~~ ~one~"},
      {"headings", "# heading\n## second\nsetext\n---"},
      {"raw HTML", "<b>bold</b> <script>x</script> <!-- c --> </details>"},
      {"references", "&copy; &amp; &#10; &#x41;"},
      {"bare URLs", "https://example.com/a www.example.com bot@example.com"},
      {"line and paragraph separators", "a\u2028b\u2029c"},
  };
  struct Place {
    const char* name;
    std::string summary;  // "%" stands for the text, JSON-quoted
    bool inName;          // the text is the experiment name
  };
  const Place places[] = {
      {"score name", R"({"scores":{%:{"score":0.1,"diff":-0.2}}})", false},
      {"metadata value", R"({"project_name":%,"metadata":{"note":%,"tags":[%]}})", false},
      {"experiment name", R"({"scores":{"acc":{"score":0.9}},"project_name":"demo"})", true},
  };
  std::vector<std::string> names;
  std::vector<testing::MarkdownCase> bodies;
  for (const Text& t : texts) {
    for (const Place& p : places) {
      std::string summary = p.summary;
      for (std::size_t at = summary.find('%'); at != std::string::npos; at = summary.find('%')) {
        summary.replace(at, 1, jsonText(t.text));
      }
      names.push_back(std::string(t.name) + " as " + p.name);
      bodies.push_back({postedBody(summary, p.inName ? std::string_view(t.text) : "e1"), ""});
      names.push_back(std::string(t.name) + " as " + p.name + ", verdict first in the table view");
      bodies.push_back({verdictFirstBody(summary, p.inName ? std::string_view(t.text) : "e1"), ""});
    }
    // Link texts and href: a URL where the text can be part of one, and always the comment of
    // an e-mail address, which takes line breaks too.
    const std::string links = R"({"experiment_url":)" + jsonText("https://example.com/" + t.text) +
                              R"(,"owner":)" + jsonText("bot@example.com (" + t.text + ")") + "}";
    names.push_back(std::string(t.name) + " as link text");
    bodies.push_back({postedBody(links, "e1"), ""});
    EXPECT_NE(bodies.back().markdown.find("<a href=\"mailto:bot@example.com ("), std::string::npos)
        << names.back();
  }

  // A fitted body: 3000 failing scores whose names hold blank lines and indents, so both the
  // list and the verdict are shortened.
  std::string scores;
  for (int i = 0; i < 3000; ++i) {
    scores += (i > 0 ? "," : "") + jsonText("s" + std::to_string(i) + "\n\n    *x*") +
              R"(:{"score":0.1,"diff":-0.2})";
  }
  names.push_back("3000 scores, fitted");
  bodies.push_back({postedBody("{\"scores\":{" + scores + "}}", "e1"), ""});
  const std::string& fitted = bodies.back().markdown;
  EXPECT_LE(CodePointCount(fitted), kCommentLimit);
  EXPECT_GT(CodePointCount(fitted), kCommentLimit - 200) << "the room is used";
  EXPECT_NE(fitted.find(" more entries: the whole summary is in summary.html"), std::string::npos);
  EXPECT_NE(fitted.find(" more in the job log</p>"), std::string::npos);

  const std::vector<std::string> verdicts = testing::MarkdownVerdicts(bodies);
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(verdicts[i], "same") << names[i];
}

}  // namespace
}  // namespace tallyvane::report
