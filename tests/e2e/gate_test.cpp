// The quality gate through the real binary, against loopback stand-ins for Braintrust and
// GitHub, around a real evaluation command that leaves a mark when it runs.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/loopback_run.h"
#include "standins/golden.h"
#include "standins/markdown.h"
#include "standins/standin.h"
#include "support/json.h"
#include "support/text.h"

namespace tallyvane::testing {
namespace {

class Gate : public LoopbackRun {
 protected:
  void SetUp() override {
    braintrust_.server().Get("/v1/experiment", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"objects":[{"id":"exp-1","base_exp_id":"base-0","name":"e1"}]})",
                      "application/json");
    });
    // The handler holds `this`, not a copy of the text, so a test can replace the summary after
    // SetUp has run and the next process gets the new one.
    braintrust_.server().Get(R"(/v1/experiment/exp-1/summarize)",
                             [this](const httplib::Request&, httplib::Response& res) {
                               res.set_content(summary_, "application/json");
                             });
    github_.server().Get(
        R"(/repos/acme/bot/pulls/7)", [this](const httplib::Request&, httplib::Response& res) {
          res.status = pullStatus_;
          res.set_content(pullStatus_ == 200 ? R"({"number":7})" : R"({"message":"Not Found"})",
                          "application/json");
        });
    // Comments are kept and refused as GitHub does (a body over its limit among them).
    StartStandIns();
    // `/` binds tighter than `+`, so the full path of the mark is built before the script's text
    // is joined around it. Mode 0755 lets the tool execute the script directly.
    WriteFile(script_, "#!/bin/sh\ntouch " + dir_ / "ran" + "\n", 0755);
  }

  // The child gets this list plus what WithStandIns adds, not the test's own environment, so gate
  // variables set on the developer's machine cannot change a result. Leaving out the token drops
  // the variable altogether instead of setting it empty.
  ProcessResult run(const std::vector<std::string>& gate, bool token = true) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "BRAINTRUST_API_KEY=bt-secret-key",
                                    "TORVEL_PROJECT_USERNAME=acme",
                                    "TORVEL_PROJECT_REPONAME=bot",
                                    "TORVEL_PULL_REQUEST=https://github.com/acme/bot/pull/7",
                                    "GITHUB_STEP_SUMMARY=" + dir_ / "step-summary.md"};
    if (token) env.push_back("GITHUB_TOKEN=gh-secret-token");
    env.insert(env.end(), gate.begin(), gate.end());
    // No result location is passed, so the page lands in `results` under the working directory,
    // which is why the tests look for it below dir_.
    return RunProcess({TALLYVANE_BIN, "--braintrust-experiment-name=e1", script_},
                      WithStandIns(env), dir_.path());
  }

  // The body of the one comment posted, decoded; "(none)" when no comment was posted.
  std::string postedComment() {
    // The first POST in the record is the one returned. After a second run in the same test this
    // would still be the first run's comment, so call it in tests that post once.
    for (const auto& r : github_.requests()) {
      if (r.method != "POST") continue;
      const auto record = json::Parse(r.body);
      // A body that does not parse comes back marked and raw, so the caller's comparison fails and
      // prints what was really sent.
      if (!record || record->Find("body") == nullptr) return "(undecodable) " + r.body;
      return record->Find("body")->text;
    }
    return "(none)";
  }

  // True for a file or a directory alike; any failure of stat counts as absent.
  bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  // Any value but 200 is served with the "Not Found" body, so use 404 for the failing case.
  int pullStatus_ = 200;
  std::string summary_ = std::string(kExampleSummary);
};

// The example's one score fails both limits: 0.5 is under 0.6, and its drop of 0.1 exceeds 0.05.
// The minimum's failure is listed before the drop's, joined by "; ".
constexpr char kFailures[] = "acc 0.5 is below 0.6; acc dropped by 0.1, more than 0.05";

// The example page stating `verdict` under its heading, as a gated run writes it.
std::string pageWithVerdict(const std::string& verdict) {
  std::string page = ExamplePage();
  const std::size_t heading = page.find("</h1>\n");
  EXPECT_NE(heading, std::string::npos);
  // "</h1>\n" is six characters long, so the verdict starts on the line right after the heading
  // and the added newline keeps the following markup on its own line.
  return page.insert(heading + 6, verdict + "\n");
}

TEST_F(Gate, FailingGatePublishesThenFails) {
  // The blanks around 0.05 are deliberate: they must be accepted, and the error line shows the
  // number without them.
  const auto r = run({"TALLYVANE_MIN_SCORE=0.6", "TALLYVANE_MAX_DROP= 0.05 "});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, std::string("tallyvane: error: quality gate failed: ") + kFailures + "\n");
  const std::string verdict =
      std::string("\n<p><strong>Quality gate failed:</strong> ") + kFailures + "</p>";
  // The verdict string starts with the newline that separates it from the fragment in the comment.
  // The page helper supplies its own line break after the verdict, so that first character is cut
  // off here.
  EXPECT_EQ(ReadFile(dir_ / "results/summary.html"), pageWithVerdict(verdict.substr(1)))
      << "the page states the verdict under its heading";
  EXPECT_EQ(postedComment(), ExampleFragment() + verdict);
  EXPECT_EQ(ReadFile(dir_ / "step-summary.md"), "\n" + ExampleFragment() + verdict + "\n\n");
  EXPECT_EQ(r.out.find("quality gate passed"), std::string::npos);
}

TEST_F(Gate, SkippedOrFailedCommentComesFirst) {
  // Without a token the skip is logged and the gate still fails the run.
  auto r = run({"TALLYVANE_MIN_SCORE=0.6", "TALLYVANE_MAX_DROP=0.05"}, /*token=*/false);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.out.find("\"msg\":\"no github token provided, skipping comment on PR\"}\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, std::string("tallyvane: error: quality gate failed: ") + kFailures + "\n");

  // A failing comment is the run's error; the gate's verdict is not reached.
  pullStatus_ = 404;
  r = run({"TALLYVANE_MIN_SCORE=0.6"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err,
            "tallyvane: error: GET " + gitHubAPI() + "repos/acme/bot/pulls/7: 404 Not Found []\n");
}

TEST_F(Gate, PassingGateLogsTheCountAndShowsInTheComment) {
  // Both limits sit exactly on the example's values, and both pass: a score of 0.5 is not below
  // 0.5, and a drop of 0.1 is not more than 0.1. The first also names its score, with blanks
  // around the equals sign.
  const auto r = run({"TALLYVANE_MIN_SCORE=acc = 0.5", "TALLYVANE_MAX_DROP=0.1"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The match starts at the comma after the time, the part of the record that differs from run to
  // run.
  const std::size_t record = r.out.find(R"(,"level":"INFO","msg":"quality gate passed","scores":1})"
                                        "\n");
  EXPECT_NE(record, std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\"scores\":1}\n")) << "the record is the run's last word";
  const std::string verdict = "\n<p><strong>Quality gate passed</strong> (1 scores)</p>";
  EXPECT_EQ(postedComment(), ExampleFragment() + verdict);
  EXPECT_EQ(ReadFile(dir_ / "step-summary.md"), "\n" + ExampleFragment() + verdict + "\n\n");
}

TEST_F(Gate, CommentWithTheVerdictStaysWithinGitHubsLimit) {
  // Thousands of failing scores: the fragment is shortened and the list too, so that both
  // fit in one comment together; the error line lists those that fit in 64 KiB.
  std::string scores;
  // One failure reads "s0 0.1 is below 0.5", 19 bytes, and each further digit in the name adds
  // one. That gives 190 + 1800 + 18900 + 44000 bytes for the 3000 names, plus 2999 separators of
  // two bytes, which is more than 64 KiB and so forces the cut.
  for (int i = 0; i < 3000; ++i) {
    scores += (i > 0 ? "," : "") + ("\"s" + std::to_string(i) + "\":{\"score\":0.1}");
  }
  summary_ = "{\"scores\":{" + scores + "}}";
  const auto r = run({"TALLYVANE_MIN_SCORE=0.5"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.err.starts_with("tallyvane: error: quality gate failed: s0 0.1 is below 0.5; "));
  // The list is what 64 KiB bounds; the extra 100 bytes cover the text around it.
  EXPECT_LE(r.err.size(), 65536u + 100u);
  // s0 ... s2999 take 70888 bytes; "; and N more" counts the ones left out.
  const std::size_t more = r.err.rfind("; and ");
  ASSERT_NE(more, std::string::npos);
  // Searching backwards from the closing note finds the last score listed, and adding 3 skips ";
  // s" to reach its number. Names count from zero, hence the + 1: if the last one were s2799, 2800
  // would be listed and the note would have to say 200 more.
  const int listed = std::stoi(r.err.substr(r.err.rfind("; s", more) + 3)) + 1;
  EXPECT_TRUE(r.err.ends_with("; and " + std::to_string(3000 - listed) + " more\n"))
      << r.err.substr(more);
  const std::string body = postedComment();
  // The limit is counted in code points, not bytes; the ellipsis of a shortening note is one code
  // point but three bytes in UTF-8.
  EXPECT_LE(CodePointCount(body), 65536u);
  EXPECT_GT(CodePointCount(body), 65000u) << "the room the verdict leaves is used";
  EXPECT_NE(body.find("</details>\n<p><strong>Quality gate failed:</strong> s0 0.1 is below 0.5; "
                      "s1 0.1 is below 0.5; "),
            std::string::npos);
  EXPECT_TRUE(body.ends_with(" more in the job log</p>")) << body.substr(body.size() - 200);
}

// A null, the string "NaN" and an empty set of scores all leave nothing to judge. That must fail
// the gate, since a check that looked just for scores under the limit would find none and pass.
TEST_F(Gate, SummaryWithoutANumericScoreFails) {
  for (const char* summary :
       {R"({"scores":{"acc":{"score":null},"f":{"score":"NaN"}}})", R"({"scores":{}})"}) {
    summary_ = summary;
    const auto r = run({"TALLYVANE_MIN_SCORE=0.5"});
    EXPECT_EQ(r.exitStatus, 1) << summary;
    EXPECT_EQ(r.err,
              "tallyvane: error: quality gate failed: no score in the summary has a numeric "
              "score\n");
    EXPECT_EQ(r.out.find("quality gate passed"), std::string::npos) << r.out;
  }
}

TEST_F(Gate, TextsWithBlankLinesKeepCommentAndJobSummaryWhole) {
  // The second literal needs its own delimiter because the owner's text contains `)"`, which would
  // end a plain raw string. The \n sequences are JSON escapes and become real line breaks once the
  // tool parses them. In Markdown a blank line ends an HTML block, and four leading spaces then
  // start a code block, so the score's name tests both.
  summary_ =
      R"({"project_name":"line one\n\nline two","metadata":{"note":"x\r\n\r\ny",)"
      R"json("owner":"bot@example.com (a\n \t \nb)"},"scores":{"a\n\n    b":{"score":0.1}}})json";
  // An earlier step left a paragraph open; a later one appends a heading.
  WriteFile(dir_ / "step-summary.md", "All 12 passed");
  const auto r = run({"TALLYVANE_MIN_SCORE=0.5"});
  EXPECT_EQ(r.exitStatus, 1);
  // The error line keeps the name's real line break, while the comment below must carry it as
  // &#10;.
  EXPECT_TRUE(r.err.starts_with("tallyvane: error: quality gate failed: a\n")) << r.err;
  const std::string body = postedComment();
  EXPECT_NE(body.find("<li class=\"entry\" id=\"a&#10;&#10;    b\">"), std::string::npos) << body;
  EXPECT_TRUE(
      body.ends_with("<p><strong>Quality gate failed:</strong> a&#10;&#10;    b 0.1 is "
                     "below 0.5</p>"))
      << body;
  // The page is read as HTML, never as Markdown: its texts keep their line breaks.
  EXPECT_NE(ReadFile(dir_ / "results/summary.html").find(" line one\n\nline two</li>"),
            std::string::npos);

  const std::string summary = ReadFile(dir_ / "step-summary.md");
  EXPECT_EQ(summary, "All 12 passed\n" + body + "\n\n");
  // The heading appended here stands for a later step's output. It becomes a real h2 only if the
  // blank line after the body has closed the HTML block, and the earlier text must stay a
  // paragraph of its own.
  EXPECT_EQ(MarkdownVerdicts({{summary + "## Next step\n",
                               "<p>All 12 passed</p>\n" + body + "\n<h2>Next step</h2>\n"}})
                .front(),
            "same");
  // The comment itself is read through the renderer with every other stored body.
}

TEST_F(Gate, AScoreNamedAfterTheKeyIsJudgedRedacted) {
  summary_ = R"({"scores":{"bt-secret-key":{"score":0.1}}})";
  const auto r = run({"TALLYVANE_MIN_SCORE=0.5"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "tallyvane: error: quality gate failed: [redacted] 0.1 is below 0.5\n");
  // Looking for a fragment of the key, not the whole of it, also catches a partly masked name.
  EXPECT_EQ(postedComment().find("secret"), std::string::npos);
}

// A threshold named after a secret: masked in the comment and the job summary as on stderr.
TEST_F(Gate, AnEntryNamedAfterTheKeyOrTokenIsRedactedEverywhere) {
  // Neither name is in the example summary, so both entries fail as missing. Once masked they read
  // the same, which is why the expected text repeats itself.
  const auto r = run({"TALLYVANE_MIN_SCORE=bt-secret-key=0.5,gh-secret-token=0.5"});
  EXPECT_EQ(r.exitStatus, 1);
  const std::string failures =
      "score [redacted] is not in the summary; score [redacted] is not in the summary";
  EXPECT_EQ(r.err, "tallyvane: error: quality gate failed: " + failures + "\n");
  const std::string comment = postedComment();
  const std::string jobSummary = ReadFile(dir_ / "step-summary.md");
  for (const std::string* doc : {&comment, &jobSummary}) {
    EXPECT_EQ(doc->find("secret"), std::string::npos) << *doc;
    EXPECT_NE(doc->find("<p><strong>Quality gate failed:</strong> " + failures + "</p>"),
              std::string::npos)
        << *doc;
  }
}

TEST_F(Gate, EmptyValuesLeaveTheRunAsItWas) {
  // An empty value and a blank one both mean no gate: no verdict in the comment or job summary,
  // and no log record.
  const auto r = run({"TALLYVANE_MIN_SCORE=", "TALLYVANE_MAX_DROP= "});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(postedComment(), ExampleFragment());
  EXPECT_EQ(ReadFile(dir_ / "step-summary.md"), "\n" + ExampleFragment() + "\n\n");
  EXPECT_EQ(r.out.find("quality gate"), std::string::npos);
}

// The table view opens comment, job summary and page with the verdict, then the tables; the
// list view keeps the verdict last in the comment, and its page states it under the heading.
TEST_F(Gate, TableViewOpensCommentAndPageWithTheScores) {
  const std::string verdict = "\n<p><strong>Quality gate failed:</strong> acc 0.5 is below 0.6</p>";
  const auto r = run({"TALLYVANE_MIN_SCORE=0.6", "TALLYVANE_VIEW=table"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "tallyvane: error: quality gate failed: acc 0.5 is below 0.6\n");
  // The example's 0.5 is shown as 50.00% and its change of -0.1 as -10.00 percentage points; the
  // cells for improvements and regressions stay empty.
  const std::string table =
      "<table>\n<thead>\n<tr><th>Score</th><th>Value</th><th>Change</th><th>Improvements</th>"
      "<th>Regressions</th><th>Gate</th></tr>\n</thead>\n<tbody>\n<tr><td>acc</td><td>50.00%</td>"
      "<td>\U0001F534 -10.00 pp</td><td></td><td></td><td>\u274C</td></tr>\n</tbody>\n</table>\n";
  // The verdict first, before the tables.
  const std::string first = verdict.substr(1) + "\n";
  EXPECT_EQ(postedComment(), first + table + ExampleFragment());
  EXPECT_EQ(ReadFile(dir_ / "step-summary.md"), "\n" + first + table + ExampleFragment() + "\n\n");
  const std::string page = ReadFile(dir_ / "results/summary.html");
  const std::size_t chart = page.find("</h1>\n" + first + "<div id=\"tvx-glance\">");
  ASSERT_NE(chart, std::string::npos) << page;
  // The chart belongs to the page; the comment compared above has none. A missing chart or table
  // gives npos, the largest value, so one of these two comparisons fails.
  EXPECT_LT(page.find("<svg "), page.find(table));
  EXPECT_LT(page.find(table), page.find("<ul>"));
}

TEST_F(Gate, ListViewNamedKeepsTheVerdictLast) {
  const auto r = run({"TALLYVANE_MIN_SCORE=0.6", "TALLYVANE_VIEW=list"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(
      postedComment(),
      ExampleFragment() + "\n<p><strong>Quality gate failed:</strong> acc 0.5 is below 0.6</p>");
  EXPECT_EQ(ReadFile(dir_ / "results/summary.html"),
            pageWithVerdict("<p><strong>Quality gate failed:</strong> acc 0.5 is below 0.6</p>"));
}

TEST_F(Gate, TableViewOfThousandsOfScoresStaysWithinGitHubsLimit) {
  std::string scores;
  for (int i = 0; i < 3000; ++i) {
    // With 0.1 against a minimum of 0.05 every score passes, so the verdict is short and the
    // length comes from the table and the list.
    scores += (i > 0 ? "," : "") + ("\"s" + std::to_string(i) + "\":{\"score\":0.1,\"diff\":0.5}");
  }
  summary_ = "{\"scores\":{" + scores + "}}";
  const auto r = run({"TALLYVANE_MIN_SCORE=0.05", "TALLYVANE_VIEW=table"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::string body = postedComment();
  EXPECT_LE(CodePointCount(body), 65536u);
  const std::string verdict = "<p><strong>Quality gate passed</strong> (3000 scores)</p>\n";
  ASSERT_TRUE(body.starts_with(verdict)) << body.substr(0, 200);
  const std::size_t details = body.find("<details>");
  ASSERT_NE(details, std::string::npos);
  EXPECT_LE(CodePointCount(body.substr(verdict.size(), details - verdict.size())), 65536u / 2)
      << "the tables take half";
  const std::size_t note = body.find("<tr><td colspan=\"6\">\u2026 ");
  ASSERT_NE(note, std::string::npos);
  // Each score's row takes one line, so the newlines before the note, less the fixed lines above
  // the rows, give the rows shown. With 200 newlines that would be 194 rows, and the note would
  // have to say 2806 more.
  const std::size_t shown =
      static_cast<std::size_t>(
          std::count(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(note), '\n')) -
      6;  // the verdict, the comparison line and the table's head
  EXPECT_NE(body.find("\u2026 " + std::to_string(3000 - shown) +
                      " more scores: the whole summary is in summary.html</td></tr>\n"
                      "</tbody>\n</table>\n<details>\n"),
            std::string::npos)
      << body.substr(note, 200);
  // The list below the table is shortened separately and carries a note of its own.
  EXPECT_NE(body.find(" more entries: the whole summary is in summary.html</li>"),
            std::string::npos);
  EXPECT_NE(ReadFile(dir_ / "results/summary.html").find("<tr><td>s2999</td>"), std::string::npos)
      << "the page has every row";
}

TEST_F(Gate, MalformedValueFailsBeforeTheCommandRuns) {
  // Each case pairs one bad setting with its exact message. The second also has a valid minimum,
  // which must not let the run go ahead.
  struct Case {
    std::vector<std::string> gate;
    std::string err;
  } cases[] = {
      {{"TALLYVANE_MIN_SCORE=0,8"},
       R"(TALLYVANE_MIN_SCORE: invalid entry "0,8": a decimal comma; write 0.8)"},
      {{"TALLYVANE_MIN_SCORE=0.5", "TALLYVANE_MAX_DROP=F=0.1,F=0.2"},
       R"(TALLYVANE_MAX_DROP: invalid entry "F=0.2": the score "F" is named twice)"},
      {{"TALLYVANE_MAX_DROP=-0.05"},
       R"(TALLYVANE_MAX_DROP: invalid entry "-0.05": a drop limit cannot be negative)"},
      {{"TALLYVANE_VIEW=chart"}, R"(TALLYVANE_VIEW must be "list" or "table", not "chart")"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.gate);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "tallyvane: error: " + c.err + "\n");
    EXPECT_EQ(r.out, "") << "not even \"executing...\"";
    EXPECT_FALSE(exists(dir_ / "ran")) << "the command must not run";
    EXPECT_FALSE(exists(dir_ / "results"));
    EXPECT_FALSE(exists(dir_ / "step-summary.md"));
  }
  // Checked after the loop, this covers all the cases at once, because the servers' records add up
  // over the runs.
  EXPECT_TRUE(braintrust_.requests().empty());
  EXPECT_TRUE(github_.requests().empty());
}

}  // namespace
}  // namespace tallyvane::testing
