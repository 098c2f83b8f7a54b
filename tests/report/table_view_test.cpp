// The table view's tables and chart: their text, what Markdown makes of them, their fitting
// to a comment's room, and the page that shows them above the tree.
#include "report/table_view.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "gate/gate.h"
#include "report/table_view_internal.h"
#include "standins/golden.h"
#include "standins/markdown.h"
#include "standins/standin.h"
#include "summary/scores.h"
#include "support/json.h"
#include "support/text.h"

namespace tallyvane::report {
namespace {

using tallyvane::testing::ReadFile;

// The result carries its own quotes, so callers splice it into a JSON text as a key or a value
// without adding any.
std::string jsonText(std::string_view s) {
  std::string out;
  json::AppendString(out, s);
  return out;
}

// The tree refers to its text, so every text decoded here is kept for the test's run.
SummaryTree decode(std::string_view text) {
  // A deque does not move its elements when it grows at the end, so trees decoded earlier keep
  // valid references. In a vector a reallocation would move the strings, and short ones hold their
  // bytes inside the string object.
  static std::deque<std::string> texts;
  const std::string& json = texts.emplace_back(text);
  Result<SummaryTree> tree = DecodeSummary(json, "");
  EXPECT_TRUE(tree.has_value()) << json;
  // After a failed decode, which is already recorded above, the caller gets the tree of an empty
  // object and can run on. The literal lasts for the whole program, so it needs no place in the
  // deque.
  return tree ? std::move(*tree) : *DecodeSummary("{}", "");
}

// Both texts must parse, since the results are dereferenced unchecked. An empty text sets no
// limit: with an empty `maxDrop` the demo's Faithfulness passes in spite of its drop of 1.88 pp.
gate::Gate gateOf(std::string_view minScore, std::string_view maxDrop) {
  gate::Gate g;
  g.Set(gate::kMinScoreVariable, *gate::ParseThresholds(gate::kMinScoreVariable, minScore));
  g.Set(gate::kMaxDropVariable, *gate::ParseThresholds(gate::kMaxDropVariable, maxDrop));
  return g;
}

// The comment's tables of `tree` as a run makes them: its score model, and the Gate column
// read from the verdict of `g` when one is given.
std::string commentTables(const SummaryTree& tree, std::string_view name, const gate::Gate* g,
                          std::size_t room) {
  // The same scores go to the judge and to the tables, so the marks and the rows describe one
  // reading of the summary. The verdict is passed by pointer and stays alive in this frame until
  // the tables are built; a null one leaves the Gate column out.
  const summary::Scores scores = summary::ExtractScores(tree);
  if (g == nullptr) return CommentTables(tree, scores, name, nullptr, room);
  const gate::Verdict verdict = gate::Judge(*g, scores);
  return CommentTables(tree, scores, name, &verdict, room);
}

// The head of a gated table, with six columns. Without a gate the last column is missing, so the
// ungated cases spell out their own head of five.
constexpr char kScoreHead[] =
    "<table>\n<thead>\n<tr><th>Score</th><th>Value</th><th>Change</th><th>Improvements</th>"
    "<th>Regressions</th><th>Gate</th></tr>\n</thead>\n<tbody>\n";

// The colour in Change and the mark in Gate are independent. Faithfulness fell and is red, yet
// passes because 91.25% is above the minimum of 50%; ExactMatch did not move and has no colour,
// yet fails at 43.75%. Metrics get a sign but no colour, as the summary does not make a longer
// duration or a higher cost good or bad here.
TEST(TableView, TheDemoAsTables) {
  const SummaryTree tree = decode(ReadFile(TALLYVANE_SOURCE_DIR "/demo/summary.json"));
  const gate::Gate g = gateOf("0.5", "");
  EXPECT_EQ(
      commentTables(tree, "ignored: the summary names it", &g, 65536),
      std::string("<p>Compared with <code>main-4c1d9a0</code> \u00B7 <a "
                  "href=\"https://www.braintrust.dev/app/acme/p/support-bot/experiments/"
                  "pr-1432-demo\">pr-1432-demo in Braintrust</a></p>\n") +
          kScoreHead +
          "<tr><td>AnswerCorrectness</td><td>77.34%</td><td>\U0001F7E2 +4.69 pp</td><td>9</td>"
          "<td>3</td><td>\u2705</td></tr>\n"
          "<tr><td>Faithfulness</td><td>91.25%</td><td>\U0001F534 -1.88 pp</td><td>2</td>"
          "<td>5</td><td>\u2705</td></tr>\n"
          "<tr><td>ContextPrecision</td><td>68.42%</td><td>\U0001F7E2 +9.21 pp</td><td>12</td>"
          "<td>4</td><td>\u2705</td></tr>\n"
          "<tr><td>ExactMatch</td><td>43.75%</td><td>0.00 pp</td><td>0</td><td>0</td>"
          "<td>\u274C</td></tr>\n"
          "<tr><td>Refusal</td><td>96.88%</td><td>\U0001F7E2 +3.13 pp</td><td>2</td><td>0</td>"
          "<td>\u2705</td></tr>\n"
          "</tbody>\n</table>\n"
          "<table>\n<thead>\n<tr><th>Metric</th><th>Value</th><th>Change</th></tr>\n</thead>\n"
          "<tbody>\n"
          "<tr><td>duration</td><td>2.42s</td><td>-331.20ms</td></tr>\n"
          "<tr><td>llm_duration</td><td>1.88s</td><td>-295.70ms</td></tr>\n"
          "<tr><td>prompt_tokens</td><td>2216.50tok</td><td>+148.25tok</td></tr>\n"
          "<tr><td>completion_tokens</td><td>187.13tok</td><td>-22.50tok</td></tr>\n"
          "<tr><td>estimated_cost</td><td>$0.00047</td><td>+$0.00003</td></tr>\n"
          "</tbody>\n</table>\n");
}

// Each part only where the summary has what it shows; the Gate column only with a gate, each
// score marked by its own rules.
TEST(TableView, PartsFollowTheSummary) {
  // An empty `want` means no output at all, not an empty table. A value of the wrong kind leaves
  // its cell or line out while the rest stays: the score "0.5" is a string and gives an empty
  // cell, and the javascript: address gives no link although the comparison is still shown.
  struct Case {
    const char* json;
    bool gated;
    std::string want;
  } cases[] = {
      {R"({"project_name":"p"})", false, ""},
      {R"({"scores":{},"metrics":{}})", false, ""},
      {R"({"comparison_experiment_name":"base&1","experiment_url":"javascript:x"})", false,
       "<p>Compared with <code>base&amp;1</code></p>\n"},
      {R"({"experiment_url":"https://b.dev/x?a=1&b=\"2\""})", false,
       "<p><a href=\"https://b.dev/x?a=1&amp;b=&#34;2&#34;\">run-name in Braintrust</a></p>\n"},
      {R"({"scores":{"a":{"score":"0.5","diff":null,"improvements":1.5}}})", false,
       "<table>\n<thead>\n<tr><th>Score</th><th>Value</th><th>Change</th><th>Improvements</th>"
       "<th>Regressions</th></tr>\n</thead>\n<tbody>\n"
       "<tr><td>a</td><td></td><td></td><td>1.5</td><td></td></tr>\n</tbody>\n</table>\n"},
      // Counts past 2^53 as the summary writes them; a count in another form as any number.
      {R"({"scores":{"a":{"improvements":18446744073709551617,"regressions":9007199254740993},)"
       R"("b":{"improvements":-12345678901234567890,"regressions":1E3}}})",
       false,
       "<table>\n<thead>\n<tr><th>Score</th><th>Value</th><th>Change</th><th>Improvements</th>"
       "<th>Regressions</th></tr>\n</thead>\n<tbody>\n"
       "<tr><td>a</td><td></td><td></td><td>18446744073709551617</td><td>9007199254740993</td>"
       "</tr>\n"
       "<tr><td>b</td><td></td><td></td><td>-12345678901234567890</td><td>1000</td></tr>\n"
       "</tbody>\n</table>\n"},
      // acc fails its minimum, f its drop, gone is named without a score, x has no rule.
      {R"({"scores":{"acc":{"score":0.4},"f":{"score":0.9,"diff":-0.2},"ok":{"score":0.9},)"
       R"("gone":{},"x":{"score":0.1}}})",
       true,
       std::string(kScoreHead) +
           "<tr><td>acc</td><td>40.00%</td><td></td><td></td><td></td><td>\u274C</td></tr>\n"
           "<tr><td>f</td><td>90.00%</td><td>\U0001F534 -20.00 pp</td><td></td><td></td>"
           "<td>\u274C</td></tr>\n"
           "<tr><td>ok</td><td>90.00%</td><td></td><td></td><td></td><td>\u2705</td></tr>\n"
           "<tr><td>gone</td><td></td><td></td><td></td><td></td><td>\u274C</td></tr>\n"
           "<tr><td>x</td><td>10.00%</td><td></td><td></td><td></td><td></td></tr>\n"
           "</tbody>\n</table>\n"},
  };
  // A bare limit, as in the demo test, reaches all scores, while name=limit pairs reach just the
  // names listed, which is why x gets an empty cell here. Limits are fractions like the values:
  // the diff of -0.2 for f goes past 0.1 and is printed as -20.00 pp.
  const gate::Gate g = gateOf("acc=0.5,ok=0.5,gone=0.1", "f=0.1");
  for (const Case& c : cases) {
    // The name passed here shows up in the link text of the case that has an experiment URL but no
    // experiment name; the demo test covers the opposite, where the summary's own name wins.
    EXPECT_EQ(commentTables(decode(c.json), "run-name", c.gated ? &g : nullptr, 65536), c.want)
        << c.json;
  }
}

// ---- What GitHub's Markdown makes of the comment ---------------------------------------

TEST(TableView, MarkdownKeepsEveryElementAsWritten) {
  // Texts that Markdown would read as its own: blank lines, indented code, table rows,
  // headings, fences, lists, autolinks, raw HTML.
  const std::string hostile[] = {
      "a\n\nb",
      "x\r\r\ny",
      "\n    indented",
      "| a | b |\n|---|---|",
      "# head",
      "```\ncode",
      "- item\n\n1. x",
      "https://auto.example/link",
      "*em* _u_",
      "</table>\n\nafter",
      "<script>alert(1)</script>",
      "~~gone~~ &amp;",
  };
  std::string scores, metrics;
  for (std::size_t i = 0; i < std::size(hostile); ++i) {
    // The same hostile text serves as a score name, a metric name and a metric unit. The names end
    // in the index, while the unit ends exactly as the text does, so trailing characters are tried
    // as well.
    const std::string key = jsonText(hostile[i] + std::to_string(i));
    scores += (i ? "," : "") + key + R"(:{"score":0.5,"diff":-0.01,"improvements":1})";
    metrics += (i ? "," : "") + key + R"(:{"metric":2,"unit":)" + jsonText(hostile[i]) + "}";
  }
  // In these raw literals \n is a JSON escape of two characters that becomes a line break when
  // decoded. The entries of `hostile` hold real line breaks, which jsonText has to escape first.
  const std::string json = R"({"comparison_experiment_name":"base\n\n    x",)"
                           R"("experiment_url":"https://e.example/\n\nx","experiment_name":)" +
                           jsonText(hostile[0]) + R"(,"scores":{)" + scores + R"(},"metrics":{)" +
                           metrics + "}}";
  const SummaryTree tree = decode(json);
  const gate::Gate g = gateOf("0.4", "");
  const std::string tables = commentTables(tree, "e1", &g, 65536);
  // The tables were fitted to 65536 code points, so this subtraction cannot wrap below zero, and
  // the tree gets exactly what they left.
  const std::string body =
      tables + FitFragment(tree, "e1\n\n# x", FragmentBudget{65536 - CodePointCount(tables)});
  // All scores are 0.5 against a minimum of 0.4, so a missing check mark means the Gate column was
  // not written and the checks below would cover less than intended.
  ASSERT_NE(tables.find("\u2705"), std::string::npos);
  // In Markdown a blank line ends an HTML block such as a table. A lone CR counts as a line ending
  // too, so "\r\r" would do the same without containing "\n\n"; both forms have to be ruled out.
  EXPECT_EQ(body.find("\n\n"), std::string::npos);
  EXPECT_EQ(body.find('\r'), std::string::npos);
  EXPECT_EQ(testing::MarkdownVerdict(body), "same");
}

// ---- Fitting to the comment's room -------------------------------------------------------

std::string manyScores(int n) {
  // Rows differ just in the number in their name, so their lengths are predictable. The single
  // metric makes a second table whose survival the fitting test can check.
  std::string s = R"({"comparison_experiment_name":"main","scores":{)";
  for (int i = 0; i < n; ++i) {
    s += (i ? ",\"score-" : "\"score-") + std::to_string(i) +
         R"(":{"score":0.5,"diff":-0.01,"improvements":3,"regressions":1})";
  }
  return s + R"(},"metrics":{"duration":{"metric":1.5,"unit":"s","diff":0.25}}})";
}

std::size_t rowsIn(std::string_view html) {
  std::size_t n = 0;
  // Head rows start with <tr><th> and the "more" rows with <tr><td colspan, so neither is counted;
  // the result is the number of scores and metrics shown.
  for (std::size_t i = html.find("<tr><td>"); i != std::string_view::npos;
       i = html.find("<tr><td>", i + 1)) {
    ++n;
  }
  return n;
}

TEST(TableView, ThreeThousandScoresKeepToTheirRoom) {
  const SummaryTree tree = decode(manyScores(3000));
  // SIZE_MAX stands for no limit. The 3001 rows are the 3000 scores and the duration metric.
  const std::string whole = commentTables(tree, "e1", nullptr, SIZE_MAX);
  EXPECT_EQ(rowsIn(whole), 3001u);
  for (const std::size_t room : {std::size_t{65536 / 2}, std::size_t{5000}, std::size_t{700}}) {
    const std::string cut = commentTables(tree, "e1", nullptr, room);
    // Room is counted in code points, not bytes: the red circle is one point but four bytes in
    // UTF-8. With the last check of this loop the length is bounded from both sides: a row with a
    // four-digit name takes 83 points, so at room 700 the text must have between 618 and 700.
    EXPECT_LE(CodePointCount(cut), room);
    const std::size_t shown = rowsIn(cut) - 1;  // the metrics row stays
    EXPECT_GT(shown, 0u) << room;
    // The number in the note is computed from the rows counted, so shown and omitted scores must
    // add up to 3000. The note spans the five columns of an ungated table and is its last row,
    // directly before the metrics table.
    EXPECT_NE(cut.find("<tr><td colspan=\"5\">\u2026 " + std::to_string(3000 - shown) +
                       " more scores: the whole summary is in summary.html</td></tr>\n"
                       "</tbody>\n</table>\n<table>\n"),
              std::string::npos)
        << room;
    EXPECT_TRUE(
        cut.ends_with("<tr><td>duration</td><td>1.50s</td><td>+250.00ms</td></tr>\n"
                      "</tbody>\n</table>\n"));
    // One more row would not have fitted.
    EXPECT_GT(CodePointCount(cut) + CodePointCount("<tr><td>score-1000</td><td>50.00%</td><td>"
                                                   "\U0001F534 -1.00 pp</td><td>3</td><td>1</td>"
                                                   "</tr>\n"),
              room);
  }
  // With no room even for the metrics, they are cut the same way after the bare score table;
  // the comparison line goes first.
  const std::string tiny = commentTables(tree, "e1", nullptr, 10);
  // This text is longer than its room of 10. Heads and notes are kept even when they do not fit,
  // so a caller with very little room can get more than it asked for.
  EXPECT_TRUE(tiny.starts_with("<table>")) << tiny;
  EXPECT_NE(tiny.find("\u2026 3000 more scores"), std::string::npos);
  // The note uses the singular for one omitted entry and spans the three columns of the metrics
  // table.
  EXPECT_NE(tiny.find("<tr><td colspan=\"3\">\u2026 1 more metric: the whole"), std::string::npos);
}

// Many metrics beside few scores: the scores keep the rows that fit in their half, the metrics
// take what is left, and neither table is emptied by the other.
TEST(TableView, ManyMetricsLeaveTheScoresTheirHalf) {
  // There is no comparison or experiment URL, so the text starts with the score table. That table
  // takes 269 points with both rows, which is under half of even the smallest room, 1200.
  std::string s = R"({"scores":{"a":{"score":0.5},"b":{"score":0.25}},"metrics":{)";
  for (int i = 0; i < 3000; ++i) {
    s += (i ? ",\"m" : "\"m") + std::to_string(i) + R"(":{"metric":1.5,"unit":"s"})";
  }
  const SummaryTree tree = decode(s + "}}");
  for (const std::size_t room : {std::size_t{65536 / 2}, std::size_t{5000}, std::size_t{1200}}) {
    const std::string cut = commentTables(tree, "e1", nullptr, room);
    EXPECT_LE(CodePointCount(cut), room);
    // The first closing tag divides the text: what comes before it belongs to the scores, what
    // follows to the metrics. This relies on the score table being written first.
    const std::size_t scoreRows = rowsIn(cut.substr(0, cut.find("</table>")));
    EXPECT_EQ(scoreRows, 2u) << room << ": both score rows fit in half the room";
    const std::size_t metricRows = rowsIn(cut.substr(cut.find("</table>")));
    EXPECT_GT(metricRows, 0u) << room;
    EXPECT_NE(cut.find(std::to_string(3000 - metricRows) + " more metrics"), std::string::npos)
        << room;
  }
}

// ---- The page ------------------------------------------------------------------------------

struct StringSink : PageSink {
  // The page may arrive in several pieces, so they are appended in order; returning an empty
  // Status reports success and lets the writer go on.
  Status Write(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  std::string text;
};

TEST(TableViewPage, ChartAndTablesAfterTheHeadingThenTheTree) {
  const SummaryTree tree = decode(testing::kExampleSummary);
  StringSink page;
  // The name must be "e1", because ExamplePage is the plain page under that name and the two are
  // compared byte for byte. The null verdict means a page without a gate.
  ASSERT_TRUE(WriteTableViewPage(tree, summary::ExtractScores(tree), "e1", nullptr, page));
  const std::string list = testing::ExamplePage();
  // The 6 is the length of "</h1>\n", so `heading` is the offset just after the heading, where the
  // chart and tables are inserted.
  const std::size_t heading = list.find("</h1>\n") + 6;
  ASSERT_TRUE(page.text.starts_with(list.substr(0, heading)));
  ASSERT_TRUE(page.text.ends_with(list.substr(heading)));
  const std::string tables =
      page.text.substr(heading, page.text.size() - (list.size() - heading) - heading);
  // The inserted part is found by removing the plain page's bytes before and after the heading,
  // which is sound only because both asserts above have passed. The checks that follow look at
  // this part alone; links in the tree below do not count.
  EXPECT_TRUE(tables.starts_with("<div id=\"tvx-glance\">\n<style>\n"));
  EXPECT_TRUE(tables.ends_with("</tbody>\n</table>\n</div>\n"));
  const std::size_t chart = tables.find("<svg ");
  ASSERT_NE(chart, std::string::npos);
  EXPECT_LT(chart, tables.find("<table>"));
  EXPECT_EQ(tables.find("<script"), std::string::npos);
  EXPECT_EQ(tables.find("href="), std::string::npos) << "no external resource";
}

TEST(TableViewPage, ABarAndAMarkPerScore) {
  // The fields are name, score and diff. Between them the entries cover a rise, a fall, a value
  // above 100% without a diff, a missing value, and a negative value whose name needs escaping.
  const std::vector<summary::Score> scores = {
      {"up", 0.75, 0.25},          {"down", 0.5, -0.25},   {"no diff", 1.5, std::nullopt},
      {"none", std::nullopt, 0.1}, {"<b>\n\n", -0.5, 0.0},
  };
  // Worked through: "up" is 0.75 * 560 = 420 wide, with its mark at 300 + (0.75 - 0.25) * 560 =
  // 580. "down" is 280 wide, with its mark at 300 + 0.75 * 560 = 720. 1.5 is clamped to 560 and
  // -0.5 to 0. Bars are green for a rise, red for a fall, and grey when the diff is zero or
  // absent.
  const std::string chart = detail::ScoreChart(scores);
  // Bars from x=300 across 560 px for 100%, clamped; the mark at score - diff.
  for (const char* want : {
           "<title>up: 75.00%, +25.00 pp</title>",
           "width=\"420\" height=\"18\" fill=\"#1a7f37\"/>",
           "<line class=\"baseline\" x1=\"580\" y1=\"4\" x2=\"580\"",
           "width=\"280\" height=\"18\" fill=\"#cf222e\"/>",
           "<line class=\"baseline\" x1=\"720\"",
           "width=\"560\" height=\"18\" fill=\"#8c959f\"/>",
           "<title>&lt;b&gt;&#10;&#10;: -50.00%, 0.00 pp</title>",
           "width=\"0\" height=\"18\" fill=\"#8c959f\"/>",
           "height=\"120\" viewBox=\"0 0 960 120\"",
       }) {
    EXPECT_NE(chart.find(want), std::string::npos) << want << "\n" << chart;
  }
  // A score without a value is left out entirely, title included, although it has a diff. The
  // search covers the whole chart, so the word "none" in any attribute or style would fail it too.
  EXPECT_EQ(chart.find("none"), std::string::npos);
  EXPECT_EQ(rowsIn(chart), 0u);
  std::size_t bars = 0, marks = 0;
  for (std::size_t i = chart.find("class=\"value\""); i != std::string::npos;
       i = chart.find("class=\"value\"", i + 1)) {
    ++bars;
  }
  for (std::size_t i = chart.find("class=\"baseline\""); i != std::string::npos;
       i = chart.find("class=\"baseline\"", i + 1)) {
    ++marks;
  }
  // Four of the five scores have a value, and the one clamped to zero width still counts as a bar.
  // Three of those four have a diff and so a mark; a diff of 0.0 counts as present.
  EXPECT_EQ(bars, 4u);
  EXPECT_EQ(marks, 3u);
  // With nothing to draw the result is an empty string rather than an empty svg element.
  EXPECT_EQ(detail::ScoreChart({{"none", std::nullopt, 0.1}}), "");
}

}  // namespace
}  // namespace tallyvane::report
