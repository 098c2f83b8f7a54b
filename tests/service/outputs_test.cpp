// The table of file outputs: the page is its row, and rows are written in order into the
// result directory until one fails.
#include "service/outputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "report/report.h"
#include "service/run.h"
#include "standins/standin.h"

namespace tallyvane::service {
namespace {

using testing::ReadFile;
using testing::TempDir;

TEST(Outputs, ThePageIsWrittenFromTheTree) {
  const std::string json = R"({"scores":{"A":{"score":0.5}}})";
  const auto tree = report::DecodeSummary(json, "");
  ASSERT_TRUE(tree.has_value());
  TempDir dir;
  CLI record;
  record.ResultLocation = dir / "out";
  ASSERT_TRUE(SaveOutputs(record, {*tree, "e1", nullptr}));
  EXPECT_EQ(ReadFile(dir / "out/summary.html"), *report::ConvertJSONToHTML(json, "e1", false));
}

Status writeName(const OutputSource& source, report::PageSink& file) {
  return file.Write(source.experimentName);
}
Status refuse(const OutputSource&, report::PageSink& file) {
  if (Status s = file.Write("half"); !s) return s;
  return Fail("cannot write this one");
}

TEST(Outputs, RowsInOrderUntilTheFirstError) {
  const auto tree = report::DecodeSummary("null", "");
  ASSERT_TRUE(tree.has_value());
  const FileOutput rows[] = {{"a.txt", writeName}, {"b.txt", refuse}, {"c.txt", writeName}};
  TempDir dir;
  CLI record;
  record.ResultLocation = dir / "out";
  const Status saved = SaveOutputs(record, {*tree, "e1", nullptr}, rows);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(), "cannot write this one");
  EXPECT_EQ(ReadFile(dir / "out/a.txt"), "e1");
  EXPECT_FALSE(std::filesystem::exists(dir / "out/b.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out/c.txt"));
}

}  // namespace
}  // namespace tallyvane::service
