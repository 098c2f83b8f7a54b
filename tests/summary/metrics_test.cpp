// The table view's metric formats, and what the tables read beside the scores.
#include "summary/metrics.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "summary/scores.h"

namespace tallyvane::summary {
namespace {

TEST(Metric, EachUnitReadsAtAGlance) {
  struct Case {
    double v;
    const char* unit;
    std::string value, change;
  } cases[] = {
      {1.9251, "s", "1.93s", "+1.93s"},
      {-0.2134, "s", "-213.40ms", "-213.40ms"},
      {0.0000012, "s", "0.00ms", "0.00ms"},
      {0, "s", "0.00s", "0.00s"},
      {-0.0, "s", "0.00s", "0.00s"},
      {1843.25, "tok", "1843.25tok", "+1843.25tok"},
      {187.125, "tok", "187.13tok", "+187.13tok"},
      {0.00041, "$", "$0.00041", "+$0.00041"},
      {0.000412, "$", "$0.00041", "+$0.00041"},
      {-0.0005, "$", "-$0.0005", "-$0.0005"},
      {0.5, "$", "$0.50", "+$0.50"},
      {12.345, "$", "$12.35", "+$12.35"},
      {0, "$", "$0.00", "$0.00"},
      {2.5, "", "2.50", "+2.50"},
      {-3, "%", "-3.00%", "-3.00%"},
      {1e21, "tok", "1000000000000000000000.00tok", "+1000000000000000000000.00tok"},
      {std::numeric_limits<double>::denorm_min(), "$", "$0." + std::string(323, '0') + "5",
       "+$0." + std::string(323, '0') + "5"},
  };
  // Each row runs twice, first as a plain value and then as a change, where a rise gets a plus
  // sign.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMetric(c.v, c.unit, false), c.value) << c.v << c.unit;
    EXPECT_EQ(FormatMetric(c.v, c.unit, true), c.change) << c.v << c.unit;
  }
}

// What the tables read beside the scores: numbers only; anything else is no value.
TEST(Metric, OnlyNumbersAreTaken) {
  // Each wrong type sits beside a right one: the string "4" next to the number 3, the string "x"
  // as a diff, the number 7 as a unit.
  const auto tree = DecodeTree(
      R"({"scores":{"a":{"improvements":3,"regressions":"4"},"b":{}},)"
      R"("metrics":{"d":{"metric":2.5,"unit":"s","diff":"x"},"t":{"metric":"1","unit":7}}})");
  ASSERT_TRUE(tree.has_value());
  const auto scores = ExtractScores(*tree);
  ASSERT_TRUE(scores.has_value());
  // The size must hold before the indexing below, so a mismatch ends the test here.
  ASSERT_EQ(scores->size(), 2u);
  EXPECT_EQ((*scores)[0].improvements, 3);
  EXPECT_EQ((*scores)[0].regressions, std::nullopt);
  EXPECT_EQ((*scores)[1].improvements, std::nullopt);
  const std::vector<Metric> metrics = ExtractMetrics(*tree);
  ASSERT_EQ(metrics.size(), 2u);
  EXPECT_EQ(metrics[0].name, "d");
  EXPECT_EQ(metrics[0].number, 2.5);
  EXPECT_EQ(metrics[0].unitText, "s");
  EXPECT_EQ(metrics[0].diff, std::nullopt);
  EXPECT_EQ(metrics[1].number, std::nullopt);
  EXPECT_EQ(metrics[1].value, "1");  // as the page writes it, for the JUnit properties
  // The unit 7 is not a string, so the unit text stays empty.
  EXPECT_EQ(metrics[1].unitText, "");
  EXPECT_TRUE(ExtractMetrics(*DecodeTree(R"({"metrics":[]})")).empty());
}

}  // namespace
}  // namespace tallyvane::summary
