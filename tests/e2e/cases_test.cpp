// The case comparison through the real binary: the strict events stand-in serves both
// experiments, the run compares or shows the cases, and every comment goes through GitHub's
// Markdown renderer (LoopbackRun's teardown).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/loopback_run.h"
#include "standins/braintrust_cases.h"
#include "standins/standin.h"
#include "support/json.h"

namespace tallyvane::testing {
namespace {

constexpr char kSummary[] =
    R"({"project_name":"support-bot","experiment_name":"e1",)"
    R"("experiment_url":"https://www.braintrust.dev/app/acme/p/support-bot/experiments/e1",)"
    R"("comparison_experiment_name":"main-base","scores":{)"
    R"("Faithfulness":{"name":"Faithfulness","score":0.5,"diff":-0.25,"improvements":0,"regressions":30},)"
    R"("Helpfulness":{"name":"Helpfulness","score":0.6,"diff":-0.0188,"improvements":2,"regressions":5},)"
    R"("Tone":{"name":"Tone","score":1,"diff":0,"improvements":0,"regressions":0}}})";

// Markup, blank lines, terminal controls and a megabyte: what a hostile input could try on the
// comment.
const std::string kHostile =
    "</code></td></tr></table></details>\\n\\n# Title <script>x</script>\\u001b[2J\\u0000" +
    std::string(1 << 20, 'y');

// 30 cases in both experiments plus one in each alone: Faithfulness falls by 0.25 in every
// pair, Helpfulness stays, Tone (on scorer spans) is in 5 pairs only.
std::vector<std::string> rows(bool run) {
  std::vector<std::string> out;
  // Transaction ids rise with each row, from 5001 for the run and 1001 for the baseline. Both lie
  // far above the 10 given to the outdated row at the end.
  unsigned long long xact = run ? 5000 : 1000;
  for (int i = 0; i < 31; ++i) {
    // The first 30 numbers are shared by both sides. The last turns into 100 for the run and 200
    // for the baseline, so it finds no partner and must not be counted as a pair.
    const int n = i == 30 ? (run ? 100 : 200) : i;
    const std::string trace = "t" + std::to_string(n);
    // Case 0 carries the hostile text as a plain JSON string; the other inputs are small objects.
    const std::string input = n == 0
                                  ? "\"" + kHostile + "\""
                                  : R"({"question":"q)" + std::to_string(n) + R"(","locale":"en"})";
    // The root row holds a null for Tone, so that score can come only from the child spans added
    // below. Faithfulness is 0.75 in the baseline and 0.5 in the run.
    out.push_back(EventRow((run ? "r" : "b") + std::to_string(n), ++xact, trace,
                           R"("is_root":true,"span_parents":[],"input":)" + input +
                               R"(,"expected":"answer )" + std::to_string(n) + R"(","output":")" +
                               (run ? "new " : "old ") + std::to_string(n) +
                               R"(","scores":{"Faithfulness":)" + (run ? "0.5" : "0.75") +
                               R"(,"Helpfulness":0.6,"Tone":null})"));
    // Only cases 0 to 4 get a scorer span, a child of the trace's root row, which is why Tone ends
    // up with 5 pairs.
    if (n < 5) {
      out.push_back(EventRow((run ? "rs" : "bs") + std::to_string(n), ++xact, trace,
                             R"("span_parents":[")" + trace + R"("],"scores":{"Tone":1})"));
    }
  }
  // An older version of a row, on a later page: its score must not count.
  out.push_back(EventRow(
      run ? "r1" : "b1", 10, "t1",
      R"("is_root":true,"input":{"question":"q1","locale":"en"},"scores":{"Faithfulness":0})"));
  return out;
}

class Cases : public LoopbackRun {
 protected:
  void SetUp() override {
    // The name e1 is the default in run(), and its summary names main-base as the experiment to
    // compare with.
    store_.Add({"exp-run", "e1", "proj-1", "2026-12-20T09:41:07.512Z", kSummary, rows(true)});
    store_.Add({"exp-base", "main-base", "proj-1", "2026-12-01T08:00:00Z", "{}", rows(false)});
    // The same name in another project must not be the one compared with.
    store_.Add({"exp-other", "main-base", "proj-2", "2026-12-19T08:00:00Z", "{}", {}});
    store_.Add({"exp-chosen", "chosen", "proj-1", "2026-12-19T08:00:00Z", "{}", rows(false)});
    // More pages than a run reads: 800 rows in pages of 7.
    std::vector<std::string> many;
    // 800 rows in pages of 7 would take 115 requests, beyond the 100 at which a run stops.
    for (int i = 0; i < 800; ++i) {
      many.push_back(EventRow("h" + std::to_string(i), 100 + i, "th" + std::to_string(i),
                              R"("is_root":true,"input":)" + std::to_string(i)));
    }
    store_.Add({"exp-huge", "huge", "proj-1", "", kSummary, many});
    // Summaries naming no comparison experiment, and one the project does not have.
    store_.Add({"exp-lone", "lone", "proj-1", "", R"({"scores":{"S":{"score":1,"diff":0}}})", {}});
    store_.Add({"exp-gone",
                "gone",
                "proj-1",
                "",
                R"({"comparison_experiment_name":"nowhere","scores":{"S":{"score":1}}})",
                {}});
    // The routes have to be in place before StartStandIns.
    store_.Install(braintrust_.server());
    // Answers for the pull request that TORVEL_PULL_REQUEST names in run(), so the two numbers
    // must agree.
    github_.server().Get(R"(/repos/acme/bot/pulls/7)",
                         [](const httplib::Request&, httplib::Response& res) {
                           res.set_content(R"({"number":7})", "application/json");
                         });
    StartStandIns();
    // The evaluated command leaves a file behind, which lets a test tell whether it was started at
    // all. Mode 0755 makes the script executable.
    WriteFile(script_, "#!/bin/sh\ntouch " + dir_ / "ran" + "\n", 0755);
  }

  ProcessResult run(const std::vector<std::string>& extra, const std::string& name = "e1") {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "BRAINTRUST_API_KEY=bt-secret-key",
                                    "TORVEL_PROJECT_USERNAME=acme",
                                    "TORVEL_PROJECT_REPONAME=bot",
                                    "TORVEL_PULL_REQUEST=https://github.com/acme/bot/pull/7",
                                    "GITHUB_TOKEN=gh-secret-token",
                                    "TALLYVANE_JUNIT_FILE=junit.xml",
                                    "GITHUB_STEP_SUMMARY=" + dir_ / "step-summary.md",
                                    "EVALS_RESULT_LOCATION=" + dir_ / "out"};
    env.insert(env.end(), extra.begin(), extra.end());
    return RunProcess({TALLYVANE_BIN, "--braintrust-experiment-name=" + name, script_},
                      WithStandIns(env), dir_.path());
  }

  std::string comment() {
    // Returns the body of the first POST, so after several runs in one test it still gives the
    // first run's comment. The texts in parentheses stand for no post or an unreadable one and
    // show up in failure messages.
    for (const auto& r : github_.requests()) {
      if (r.method != "POST") continue;
      const auto record = json::Parse(r.body);
      return record && record->Find("body") ? record->Find("body")->text : "(undecodable)";
    }
    return "(none)";
  }

  BraintrustCases store_{7};  // pages of 7 rows, so the cursor is followed
};

TEST_F(Cases, CompareAddsIntervalsAndCasesToTheTablesAndThePage) {
  const auto r = run({"TALLYVANE_CASES=compare"});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_TRUE(store_.Refusals().empty());
  // Each side has 37 rows: 31 roots, 5 scorer spans and the outdated one. In pages of 7 that takes
  // 6 requests, so more than 2 shows that the cursor was followed.
  EXPECT_GT(store_.Fetches("exp-run"), 2u);
  EXPECT_GT(store_.Fetches("exp-base"), 2u);
  EXPECT_EQ(store_.Fetches("exp-other"), 0u);
  const std::string body = comment();
  // The table view, though TALLYVANE_VIEW is unset.
  EXPECT_NE(body.find("<tr><th>Score</th><th>Value</th><th>Change</th><th>95% interval</th>"
                      "<th>Cases</th><th>Improvements</th><th>Regressions</th></tr>"),
            std::string::npos)
      << body;
  // Every pair fell by 0.25: a point interval, significant. Helpfulness held: no marker on
  // its summary's -1.88 pp. Tone has 5 pairs.
  EXPECT_NE(body.find("<td>\U0001F534 -25.00 pp</td><td>-25.00 to -25.00 pp</td><td>30</td>"),
            std::string::npos);
  // The summary's own diff of -0.0188 stays in the Change column, while the interval comes from
  // the paired cases, which are all equal.
  EXPECT_NE(body.find("<td>-1.88 pp</td><td>0.00 to 0.00 pp</td><td>30</td>"), std::string::npos);
  EXPECT_NE(body.find("<td>0.00 pp</td><td>too few cases</td><td>5</td>"), std::string::npos);
  // The two creation times are 19 days and under two hours apart; only whole days are shown.
  EXPECT_NE(body.find("Compared with <code>main-base</code> (19 days older)"), std::string::npos);
  EXPECT_EQ(body.find("Cases that got worse"), std::string::npos);  // only with show
  EXPECT_NE(r.out.find("comparison experiment main-base is 19 days older than this one"),
            std::string::npos)
      << r.out;

  // Unlike the comment, the page lists the cases that got worse in compare mode too.
  const std::string page = ReadFile(dir_ / "out/summary.html");
  EXPECT_NE(page.find("<h2>Cases that got worse</h2>"), std::string::npos);
  EXPECT_NE(page.find("<td><code>old 7</code></td><td><code>new 7</code></td>"
                      "<td>Faithfulness</td><td>75.00%</td><td>50.00%</td>"),
            std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);

  const std::string junit = ReadFile(dir_ / "junit.xml");
  // The JUnit file gives the interval as a fraction, where the comment shows it in percentage
  // points.
  EXPECT_NE(junit.find(R"(<property name="interval_low" value="-0.25"/>)"), std::string::npos);
  // 30 and not 31: the case that exists on one side only is left out.
  EXPECT_NE(junit.find(R"(<property name="cases" value="30"/>)"), std::string::npos);
}

TEST_F(Cases, ShowListsTheWorstCasesEscapedAndCut) {
  const auto r = run({"TALLYVANE_CASES=show"});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  const std::string body = comment();
  const std::size_t at = body.find("<details><summary>Cases that got worse (30)</summary>");
  ASSERT_NE(at, std::string::npos) << body;
  // The block ends at the first closing details tag. The hostile input contains that tag as well,
  // so if it were not escaped the block would be cut short and the checks below would fail.
  const std::string block = body.substr(at, body.find("</details>", at) - at);
  // Counts case rows only, as the heading row starts with a th cell. Of the 30 cases that got
  // worse, 10 are listed.
  std::size_t rowsShown = 0;
  for (std::size_t p = block.find("<tr><td>"); p != std::string::npos;
       p = block.find("<tr><td>", p + 1)) {
    ++rowsShown;
  }
  EXPECT_EQ(rowsShown, 10u);
  // The hostile input sorts first among equal falls; it is escaped and cut to 80 code points.
  EXPECT_NE(block.find("<tr><td><code>&lt;/code&gt;&lt;/td&gt;"), std::string::npos) << block;
  EXPECT_EQ(block.find("<script>"), std::string::npos);
  // At least 35 of the 80 code points go to the markup in front, so a run of y this long could
  // only come from an uncut input.
  EXPECT_EQ(block.find("yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"),
            std::string::npos);
  EXPECT_NE(block.find("…</code></td><td>Faithfulness</td><td>75.00%</td><td>50.00%</td>"),
            std::string::npos);
  // The limit on a comment counts code points, and one takes at most 4 bytes in UTF-8, hence the
  // factor.
  EXPECT_LT(body.size(), 65536u * 4);
  EXPECT_NE(ReadFile(dir_ / "step-summary.md").find("Cases that got worse (30)"),
            std::string::npos);
}

// The drop rule reads the intervals: a drop within noise passes and is named, a real one fails
// with its interval.
TEST_F(Cases, TheGateIgnoresADropWithinNoise) {
  // The summary has Helpfulness falling by 0.0188, more than the 0.01 allowed, but its interval
  // over the pairs is 0 to 0, so the drop counts as noise and the gate passes.
  const auto within = run({"TALLYVANE_CASES=compare", "TALLYVANE_MAX_DROP=Helpfulness=0.01"});
  ASSERT_EQ(within.exitStatus, 0) << within.err;
  EXPECT_NE(comment().find("<p><strong>Quality gate passed</strong> (1 scores; within noise: "
                           "Helpfulness)</p>"),
            std::string::npos)
      << comment();
  // A bare number sets the limit for all scores. Faithfulness fails because its whole interval
  // lies at -0.25; Helpfulness is again excused and must not be named.
  const auto real = run({"TALLYVANE_CASES=compare", "TALLYVANE_MAX_DROP=0.01"});
  EXPECT_EQ(real.exitStatus, 1);
  EXPECT_NE(real.err.find("quality gate failed: Faithfulness dropped by 0.25, more than 0.01 "
                          "(95% interval -0.2500 to -0.2500 over 30 cases)\n"),
            std::string::npos)
      << real.err;
  EXPECT_EQ(real.err.find("Helpfulness"), std::string::npos);
}

TEST_F(Cases, WithoutAComparisonExperimentTheRunGoesOnWithoutCases) {
  // One summary names no comparison experiment and the other names one that the project lacks;
  // both must end in the same message and a normal exit.
  for (const std::string name : {"lone", "gone"}) {
    const auto r = run({"TALLYVANE_CASES=show"}, name);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find(R"("level":"INFO","msg":"no comparison experiment: cases not compared")"),
              std::string::npos)
        << r.out;
  }
  // Without a partner there is nothing to compare, so not even the run's own cases are fetched.
  EXPECT_EQ(store_.Fetches("exp-lone") + store_.Fetches("exp-gone"), 0u);
  EXPECT_EQ(comment().find("95% interval"), std::string::npos);
}

TEST_F(Cases, AnExperimentBeyondTheBoundIsNotCompared) {
  const auto r = run({"TALLYVANE_CASES=compare"}, "huge");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find(R"("level":"WARN","msg":"case comparison skipped: huge has more than )"
                       R"(100,000 cases")"),
            std::string::npos)
      << r.out;
  // 100 pages of 7 are only 700 rows, so it is the number of pages that stops the reading here.
  EXPECT_EQ(store_.Fetches("exp-huge"), 100u);
  // The run's own experiment is read first, and giving up on it spares the baseline.
  EXPECT_EQ(store_.Fetches("exp-base"), 0u);
  EXPECT_EQ(comment().find("95% interval"), std::string::npos);
}

TEST_F(Cases, AnUnknownModeFailsBeforeTheCommandRuns) {
  const auto r = run({"TALLYVANE_CASES=yes"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find(R"(TALLYVANE_CASES must be "off", "compare" or "show", not "yes")"),
            std::string::npos)
      << r.err;
  // The script's marker file must be absent: a bad setting has to be rejected before a possibly
  // long evaluation starts, and before Braintrust is contacted.
  EXPECT_FALSE(::access((dir_ / "ran").c_str(), F_OK) == 0);
  EXPECT_TRUE(braintrust_.requests().empty());
}

TEST_F(Cases, OffAsksNothingMore) {
  // An empty value means off, the same as leaving the variable out.
  const auto r = run({"TALLYVANE_CASES="});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  for (const auto& req : braintrust_.requests()) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target.find("project_id"), std::string::npos);
  }
  EXPECT_EQ(comment().find("95% interval"), std::string::npos);
}

TEST_F(Cases, AChosenBaselineIsAskedForAndAMissingOneFails) {
  const auto chosen = run({"TALLYVANE_BASELINE=chosen"});
  ASSERT_EQ(chosen.exitStatus, 0) << chosen.err;
  // The name chosen has to be resolved to its id before the summary is requested, and the end of
  // the recorded target shows that it was.
  bool asked = false;
  for (const auto& req : braintrust_.requests()) {
    asked = asked || req.target.ends_with(
                         "/summarize?summarize_scores=true"
                         "&comparison_experiment_id=exp-chosen");
  }
  EXPECT_TRUE(asked);
  EXPECT_EQ(chosen.out.find("days older"), std::string::npos);  // one day older only

  // Runs in the same fixture as the first, whose requests are still on record.
  const auto missing = run({"TALLYVANE_BASELINE=nope", "TALLYVANE_CASES=show"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.err.find(R"(TALLYVANE_BASELINE: no experiment found with name "nope")"),
            std::string::npos)
      << missing.err;
  // Adding the comparison to a counter counts the POSTs. The total of both runs being 1 proves
  // that the failed one posted nothing.
  std::size_t posts = 0;
  for (const auto& req : github_.requests()) posts += req.method == "POST";
  EXPECT_EQ(posts, 1u);  // the first run's comment only
}

}  // namespace
}  // namespace tallyvane::testing
