// The table view's number formats: percentages, percentage points and metrics with their
// units, rounded half away from zero from the shortest decimal form.
#include "summary/percent.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "summary/metrics.h"

namespace tallyvane::summary {
namespace {

TEST(Percent, TwoDecimalsHalfAwayFromZeroFromTheShortestForm) {
  struct Case {
    double v;
    std::string percent, change;
  } cases[] = {
      {0.8125, "81.25%", "+81.25 pp"},
      {0.12345, "12.35%", "+12.35 pp"},  // 12.345 in binary is just below the half
      {0.71875, "71.88%", "+71.88 pp"},
      {0.07, "7.00%", "+7.00 pp"},  // 0.07 * 100 is 7.000000000000001 in binary
      {-0.025, "-2.50%", "-2.50 pp"},
      {-0.00005, "-0.01%", "-0.01 pp"},  // the half, away from zero
      {0.00004999, "0.00%", "0.00 pp"},
      {-0.00004999, "0.00%", "0.00 pp"},  // zero after rounding: no sign
      {0, "0.00%", "0.00 pp"},
      {-0.0, "0.00%", "0.00 pp"},
      {1, "100.00%", "+100.00 pp"},
      {0.99995, "100.00%", "+100.00 pp"},  // the carry runs through every digit
      {std::numeric_limits<double>::denorm_min(), "0.00%", "0.00 pp"},
      {1e21, "100000000000000000000000.00%", "+100000000000000000000000.00 pp"},
      {-1.5e300, "-15" + std::string(301, '0') + ".00%", "-15" + std::string(301, '0') + ".00 pp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatPercent(c.v), c.percent) << c.v;
    EXPECT_EQ(FormatPointChange(c.v), c.change) << c.v;
  }
}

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
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMetric(c.v, c.unit, false), c.value) << c.v << c.unit;
    EXPECT_EQ(FormatMetric(c.v, c.unit, true), c.change) << c.v << c.unit;
  }
}

// What the tables read beside the scores: numbers only; anything else is no value.
TEST(Metric, OnlyNumbersAreTaken) {
  const auto tree = DecodeTree(
      R"({"scores":{"a":{"improvements":3,"regressions":"4"},"b":{}},)"
      R"("metrics":{"d":{"metric":2.5,"unit":"s","diff":"x"},"t":{"metric":"1","unit":7}}})");
  ASSERT_TRUE(tree.has_value());
  const std::vector<Counts> counts = ExtractScoreCounts(*tree);
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].improvements, 3);
  EXPECT_EQ(counts[0].regressions, std::nullopt);
  EXPECT_EQ(counts[1].improvements, std::nullopt);
  const auto metrics = ExtractMetrics(*tree);
  ASSERT_TRUE(metrics.has_value());
  ASSERT_EQ(metrics->size(), 2u);
  EXPECT_EQ((*metrics)[0].name, "d");
  EXPECT_EQ((*metrics)[0].value, 2.5);
  EXPECT_EQ((*metrics)[0].unit, "s");
  EXPECT_EQ((*metrics)[0].diff, std::nullopt);
  EXPECT_EQ((*metrics)[1].value, std::nullopt);
  EXPECT_EQ((*metrics)[1].unit, "");
  EXPECT_FALSE(ExtractMetrics(*DecodeTree(R"({"metrics":[]})")).has_value());
}

}  // namespace
}  // namespace tallyvane::summary
