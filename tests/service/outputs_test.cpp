// The table of file outputs: the page is its row, and rows are written in order into the
// result directory until one fails.
#include "service/outputs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "junit/junit.h"
#include "report/report.h"
#include "report/testing.h"
#include "standins/standin.h"
#include "summary/scores.h"
#include "summary/summary_tree.h"
#include "support/json.h"

namespace tallyvane::service {
namespace {

using testing::ReadFile;
using testing::TempDir;

TEST(Outputs, ThePageIsWrittenFromTheTree) {
  // The expected page is rendered from the same JSON text, so this holds the two routes to equal
  // output and does not fix the page's wording.
  const std::string json = R"({"scores":{"A":{"score":0.5}}})";
  const auto tree = report::DecodeSummary(json, "");
  ASSERT_TRUE(tree.has_value());
  TempDir dir;
  const std::string out = dir / "out/";
  // Without a rows argument the built-in table is used. The null pointer means there is no
  // verdict, and the out directory is made by the call.
  ASSERT_TRUE(SaveOutputs(out, {*tree, summary::ExtractScores(*tree), "e1", nullptr}));
  EXPECT_EQ(ReadFile(dir / "out/summary.html"), *report::ConvertJSONToHTML(json, "e1", false));
}

// Makes the experiment name the whole content, so a file tells which call wrote it.
Status writeName(const OutputSource& source, report::PageSink& file) {
  return file.Write(source.experimentName);
}
// Fails only after text has gone to the sink, so the test can tell whether a half-written file is
// left behind.
Status refuse(const OutputSource&, report::PageSink& file) {
  if (Status s = file.Write("half"); !s) return s;
  return Fail("cannot write this one");
}

TEST(Outputs, RowsInOrderUntilTheFirstError) {
  const auto tree = report::DecodeSummary("null", "");
  ASSERT_TRUE(tree.has_value());
  const FileOutput rows[] = {{"a.txt", writeName}, {"b.txt", refuse}, {"c.txt", writeName}};
  TempDir dir;
  const std::string out = dir / "out/";
  const auto saved = SaveOutputs(out, {*tree, summary::ExtractScores(*tree), "e1", nullptr}, rows);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(), "cannot write this one");
  // Rows before the failing one keep their files, the failing one leaves none, and later ones are
  // not begun.
  EXPECT_EQ(ReadFile(dir / "out/a.txt"), "e1");
  EXPECT_FALSE(std::filesystem::exists(dir / "out/b.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out/c.txt"));
}

// Used as a row's third field, which picks the row's path out of the configuration.
std::string placeOf(const config::RunConfig& config) {
  return config.junitFile;
}

// A row with a configured place: written at that path, relative to the working directory,
// with its parents made; skipped when the path is empty or nothing is configured; failing
// with the result file's texts.
TEST(Outputs, ARowWithAPlaceGoesWhereTheConfigurationSays) {
  const auto tree = report::DecodeSummary("null", "");
  ASSERT_TRUE(tree.has_value());
  // The first row has no place and goes to the result directory under its own name; the second
  // goes wherever placeOf points.
  const FileOutput rows[] = {{"a.txt", writeName, nullptr}, {"placed", writeName, placeOf}};
  TempDir dir;
  const std::string out = dir / "out/";
  config::RunConfig config;

  ASSERT_TRUE(SaveOutputs(out, {*tree, summary::ExtractScores(*tree), "e1", nullptr},
                          rows));  // no configuration
  ASSERT_TRUE(SaveOutputs(out, {*tree, summary::ExtractScores(*tree), "e1", nullptr, {}, &config},
                          rows));  // empty path
  EXPECT_EQ(ReadFile(dir / "out/a.txt"), "e1");
  // A skipped row does not fall back to its name in the result directory.
  EXPECT_FALSE(std::filesystem::exists(dir / "out/placed"));

  // Neither deep nor er exists yet. The name changes to e2 so that this write can be told from the
  // earlier ones.
  config.junitFile = dir / "deep/er/report.xml";
  ASSERT_TRUE(
      SaveOutputs(out, {*tree, summary::ExtractScores(*tree), "e2", nullptr, {}, &config}, rows));
  EXPECT_EQ(ReadFile(dir / "deep/er/report.xml"), "e2");

  // A regular file where a parent directory is needed; deep, made by the save above, serves as the
  // directory in place of a file.
  testing::WriteFile(dir / "plain", "x");
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {dir / "plain/report.xml", "mkdir " + dir / "plain" + ": not a directory"},
      {dir / "deep", "open " + dir / "deep" + ": is a directory"},
  };
  for (const auto& c : cases) {
    config.junitFile = c.path;
    const auto saved =
        SaveOutputs(out, {*tree, summary::ExtractScores(*tree), "e3", nullptr, {}, &config}, rows);
    ASSERT_FALSE(saved) << c.path;
    EXPECT_EQ(saved.error().Message(), c.error);
  }
  // Still e2: the failed saves, which carried e3, did not touch the earlier report.
  EXPECT_EQ(ReadFile(dir / "deep/er/report.xml"), "e2");
}

// Stamped with the run's time, and timed with the command's.
TEST(Outputs, TheJUnitRowIsStampedWithTheRunsTime) {
  const auto tree = report::DecodeSummary(R"({"scores":{"A":{"score":0.5}}})", "");
  ASSERT_TRUE(tree.has_value());
  TempDir dir;
  const std::string out = dir / "out/";
  config::RunConfig config;
  config.junitFile = dir / "junit.xml";
  const char* zone = std::getenv("TZ");
  // Copied because setenv may invalidate what getenv returned; afterwards zone only tells whether
  // TZ was set at all.
  const std::string oldZone = zone ? zone : "";
  ::setenv("TZ", "UTC", 1);
  const summary::Scores scores = summary::ExtractScores(*tree);
  // 86400 seconds are one day after the epoch, which gives the stamp 1970-01-02T00:00:00Z expected
  // below; the 2500 ms reach the report as the command's duration.
  const OutputSource source{.summary = *tree,
                            .scores = scores,
                            .experimentName = "e1",
                            .verdict = nullptr,
                            .time = std::chrono::system_clock::from_time_t(86400),
                            .config = &config,
                            .commandTime = std::chrono::milliseconds(2500)};
  ASSERT_TRUE(SaveOutputs(out, source));
  EXPECT_EQ(ReadFile(dir / "junit.xml"),
            junit::Render(
                summary::SummaryTree::FromValue(*json::Parse(R"({"scores":{"A":{"score":0.5}}})")),
                scores, nullptr, "1970-01-02T00:00:00Z", std::chrono::milliseconds(2500)));
  // The placed report comes in addition to the page, which still goes to the result directory.
  EXPECT_TRUE(std::filesystem::exists(dir / "out/summary.html"));
  zone ? ::setenv("TZ", oldZone.c_str(), 1) : ::unsetenv("TZ");
}

}  // namespace
}  // namespace tallyvane::service
