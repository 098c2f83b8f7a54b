// The JUnit report through the real binary, against the loopback stand-ins with the sample
// summary, the file at TALLYVANE_JUNIT_FILE relative to the working directory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/loopback_run.h"
#include "standins/standin.h"

namespace tallyvane::testing {
namespace {

// A test passes its extra variables to run(), which starts the binary in dir_, and then reads the
// files left there; posts() tells whether the run got as far as commenting.
class JUnitReport : public LoopbackRun {
 protected:
  // Routes go in before StartStandIns, which starts both servers. The summary handler reads
  // summary_ when the request arrives.
  void SetUp() override {
    braintrust_.server().Get("/v1/experiment", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"objects":[{"id":"exp-1","base_exp_id":"base-0","name":"e1"}]})",
                      "application/json");
    });
    braintrust_.server().Get(R"(/v1/experiment/exp-1/summarize)",
                             [this](const httplib::Request&, httplib::Response& res) {
                               res.set_content(summary_, "application/json");
                             });
    github_.server().Get(R"(/repos/acme/bot/pulls/7)",
                         [](const httplib::Request&, httplib::Response& res) {
                           res.set_content(R"({"number":7})", "application/json");
                         });
    StartStandIns();
    WriteFile(script_, "#!/bin/sh\n", 0755);
  }

  // The entries in `more` come after the fixed ones, and the first entry of a name wins, so a test
  // can add a variable here but not replace a fixed one. With dir_ as the working directory, a
  // relative report path lands in the temporary directory.
  ProcessResult run(const std::vector<std::string>& more) {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",           "BRAINTRUST_API_KEY=bt-secret-key",
        "GITHUB_TOKEN=gh-secret-token", "TORVEL_PROJECT_USERNAME=acme",
        "TORVEL_PROJECT_REPONAME=bot",  "TORVEL_PULL_REQUEST=https://github.com/acme/bot/pull/7"};
    env.insert(env.end(), more.begin(), more.end());
    return RunProcess({TALLYVANE_BIN, "--braintrust-experiment-name=e1", script_},
                      WithStandIns(env), dir_.path());
  }

  // The pull request lookup is a GET and is not counted, so 1 means one comment was posted and 0
  // means the run stopped earlier.
  int posts() {
    int n = 0;
    for (const auto& r : github_.requests()) n += r.method == "POST" ? 1 : 0;
    return n;
  }

  // The report with its time stamp and the command's time, which come from the clock, put as
  // the golden file has them.
  std::string report(const std::string& path) {
    // The zone may be Z or an offset such as +02:00. A stamp of another shape is left as it is,
    // and the comparison with the golden file then fails.
    static const std::regex stamp(
        R"re(timestamp="[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}(Z|[+-][0-9]{2}:[0-9]{2})")re");
    // Exactly three decimals are required: time="0.417" becomes 12.034, while time="0.4" would
    // stay and show up as a difference.
    static const std::regex time(R"re( time="[0-9]+\.[0-9]{3}")re");
    return std::regex_replace(
        std::regex_replace(ReadFile(path), stamp, "timestamp=\"2026-12-20T19:00:00Z\""), time,
        " time=\"12.034\"");
  }

  std::string summary_ = ReadFile(std::string(TALLYVANE_SOURCE_DIR) + "/demo/summary.json");
};

TEST_F(JUnitReport, WithoutAGateEveryScorePasses) {
  // Neither reports nor reports/evals exists yet, so the run has to create both levels.
  const auto r = run({"TALLYVANE_JUNIT_FILE=reports/evals/junit.xml"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::string xml = report(dir_ / "reports/evals/junit.xml");
  // The sample summary yields five cases; 12.034 is the value report() puts in, not a measured
  // time.
  EXPECT_NE(
      xml.find(
          R"(<testsuites name="tallyvane" tests="5" failures="0" errors="0" skipped="0" time="12.034">)"),
      std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("<failure"), std::string::npos);
  // With a path set, no second report may appear beside the page.
  EXPECT_FALSE(::access((dir_ / "results/junit.xml").c_str(), F_OK) == 0);
  // With --noout, xmllint prints no document and fails if the file is not well-formed XML. The
  // environment is empty, hence the full path to the program.
  const auto lint =
      RunProcess({"/usr/bin/xmllint", "--noout", dir_ / "reports/evals/junit.xml"}, {});
  EXPECT_EQ(lint.exitStatus, 0) << lint.err;
  EXPECT_EQ(posts(), 1);
}

TEST_F(JUnitReport, AFailingGateFailsItsScoreAfterFileAndComment) {
  // The bare 0.6 stands beside minimums for two named scores. Faithfulness at 0.9125 would pass
  // 0.6 but fails its own 0.95, and its drop of 0.0188 exceeds 0.01, so one score gives two
  // reasons.
  const auto r =
      run({"TALLYVANE_JUNIT_FILE=junit.xml",
           "TALLYVANE_MIN_SCORE=0.6,Faithfulness=0.95,ExactMatch=0.4", "TALLYVANE_MAX_DROP=0.01"});
  EXPECT_EQ(r.exitStatus, 1);
  // Comparing the whole of standard error also shows that no other score failed.
  EXPECT_EQ(r.err,
            "tallyvane: error: quality gate failed: Faithfulness 0.9125 is below 0.95; "
            "Faithfulness dropped by 0.0188, more than 0.01\n");
  EXPECT_EQ(report(dir_ / "junit.xml"),
            ReadFile(std::string(TALLYVANE_SOURCE_DIR) + "/tests/junit/sample-gated.xml"));
  // The gate decides the exit status only after the comment is out.
  EXPECT_EQ(posts(), 1);
}

// The suite takes as long as the evaluation command did: at least the time it slept.
TEST_F(JUnitReport, TheSuitesTimeIsTheCommandsWallTime) {
  WriteFile(script_, "#!/bin/sh\nsleep 0.4\n", 0755);
  const auto r = run({"TALLYVANE_JUNIT_FILE=junit.xml"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // The file is read directly because report() would overwrite the measured time.
  const std::string xml = ReadFile(dir_ / "junit.xml");
  std::smatch m;
  // The space after "testsuite" keeps the root element "testsuites" from matching, and [^>]* keeps
  // the match inside one tag.
  ASSERT_TRUE(std::regex_search(
      xml, m, std::regex(R"re(<testsuite name=[^>]* time="([0-9]+\.[0-9]{3})">)re")))
      << xml;
  EXPECT_GE(std::stod(m[1]), 0.4) << xml;
  EXPECT_NE(xml.find(R"(skipped="0" time=")" + std::string(m[1]) + "\">"), std::string::npos)
      << "both suites carry the same time: " << xml;
}

TEST_F(JUnitReport, ANamedMissingScoreIsACaseOfItsOwn) {
  // Only Tone has a minimum, so the five scores in the summary pass and the missing one makes the
  // sixth case and the single failure.
  const auto r = run({"TALLYVANE_JUNIT_FILE=junit.xml", "TALLYVANE_MIN_SCORE=Tone=0.5"});
  EXPECT_EQ(r.exitStatus, 1);
  const std::string xml = report(dir_ / "junit.xml");
  EXPECT_NE(xml.find("tests=\"6\" failures=\"1\""), std::string::npos) << xml;
  // The closing testsuite tag in the expected text pins the added case to the end of the suite.
  EXPECT_NE(xml.find("    <testcase name=\"Tone\" classname=\"support-bot\">\n      <failure "
                     "type=\"quality gate\" message=\"score Tone is not in the summary\">score "
                     "Tone is not in the summary</failure>\n    </testcase>\n  </testsuite>"),
            std::string::npos)
      << xml;
}

// A gate entry named after a secret is a case named "[redacted]", as its failure text reads.
TEST_F(JUnitReport, AScoreNamedAfterATokenIsRedacted) {
  // The name equals the GITHUB_TOKEN value that run() sets.
  const auto r = run({"TALLYVANE_JUNIT_FILE=junit.xml", "TALLYVANE_MIN_SCORE=gh-secret-token=0.5"});
  EXPECT_EQ(r.exitStatus, 1);
  const std::string xml = report(dir_ / "junit.xml");
  EXPECT_EQ(xml.find("gh-secret-token"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<testcase name=\"[redacted]\" classname=\"support-bot\">"), std::string::npos)
      << xml;
}

TEST_F(JUnitReport, AnUnwritablePlaceFailsBeforeTheComment) {
  // A regular file where a directory should be stops root too; so does a directory at the path.
  WriteFile(dir_ / "plain", "not a directory");
  // Without this directory the second case would simply write its report, so a failed mkdir ends
  // the test.
  ASSERT_EQ(::mkdir((dir_ / "taken.xml").c_str(), 0755), 0);
  // The first case fails while making the parent directory, the second while opening the file
  // itself.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"plain/junit.xml", "mkdir plain: not a directory"},
      {"taken.xml", "open taken.xml: is a directory"},
  };
  for (const auto& c : cases) {
    // Faithfulness at 0.9125 is under 0.99 as well, but the exact error text below shows that the
    // file error ends the run before a gate failure is reported.
    const auto r = run({"TALLYVANE_JUNIT_FILE=" + c.path, "TALLYVANE_MIN_SCORE=0.99"});
    EXPECT_EQ(r.exitStatus, 1) << c.path;
    EXPECT_EQ(r.err, "tallyvane: error: " + c.error + "\n");
    EXPECT_TRUE(::access((dir_ / "results/summary.html").c_str(), F_OK) == 0) << "written first";
  }
  EXPECT_EQ(posts(), 0);
  EXPECT_EQ(ReadFile(dir_ / "plain"), "not a directory");
}

// A JUnit path that names the page, however it is spelled, fails before the command runs,
// so the page is never overwritten by the report.
TEST_F(JUnitReport, ThePagesPathIsRefusedBeforeTheCommandRuns) {
  // The command leaves a file named "ran" in the working directory, so its absence proves the
  // command was not started.
  WriteFile(script_, "#!/bin/sh\ntouch ran\n", 0755);
  std::filesystem::create_directories(dir_ / "results");
  std::filesystem::create_directory_symlink("results", dir_ / "alias");
  // The directory "other" does not exist, so that spelling matches only if ".." is resolved in the
  // text of the path; "alias" matches only if the symlink is followed.
  for (const std::string& path :
       {std::string("results/summary.html"), std::string("./results//summary.html"),
        std::string("other/../results/summary.html"), std::string("alias/summary.html"),
        dir_ / "results/summary.html"}) {
    const auto r = run({"TALLYVANE_JUNIT_FILE=" + path});
    EXPECT_EQ(r.exitStatus, 1) << path;
    EXPECT_EQ(r.err, "tallyvane: error: TALLYVANE_JUNIT_FILE must not be the page summary.html\n")
        << path;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "ran")) << path;
  }
  // A JUnit file beside the page is fine.
  const auto r = run({"TALLYVANE_JUNIT_FILE=results/junit.xml"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
}

TEST_F(JUnitReport, ASymlinkAtThePathIsReplacedNotFollowed) {
  WriteFile(dir_ / "target.xml", "someone else's file");
  ASSERT_EQ(::symlink("target.xml", (dir_ / "junit.xml").c_str()), 0);
  const auto r = run({"TALLYVANE_JUNIT_FILE=junit.xml"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  struct stat st;
  // lstat looks at the link itself; stat would follow it and find a regular file even if the link
  // were still there.
  ASSERT_EQ(::lstat((dir_ / "junit.xml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(dir_ / "target.xml"), "someone else's file");
  EXPECT_TRUE(ReadFile(dir_ / "junit.xml").starts_with("<?xml version=\"1.0\""));
}

}  // namespace
}  // namespace tallyvane::testing
