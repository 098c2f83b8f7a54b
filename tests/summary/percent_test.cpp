// Percent texts: rounding on the shortest decimal digits, half away from zero, the sign of a
// change, and what reads as zero.
#include "summary/percent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tallyvane::summary {
namespace {

TEST(Percent, SharesAndChanges) {
  struct Case {
    std::optional<double> value;
    std::string percent;
    std::string change;
  } cases[] = {
      {0.8125, "81.25%", "+81.25 pp"},
      {0.0625, "6.25%", "+6.25 pp"},
      {0.12345, "12.35%", "+12.35 pp"},  // half in its shortest text
      {0.71875, "71.88%", "+71.88 pp"},
      {0.07, "7.00%", "+7.00 pp"},
      {-0.0188, "-1.88%", "-1.88 pp"},
      {-0.12345, "-12.35%", "-12.35 pp"},  // half away from zero on both sides
      {0.99995, "100.00%", "+100.00 pp"},  // the carry runs through every digit
      {0.0099995, "1.00%", "+1.00 pp"},
      {1, "100.00%", "+100.00 pp"},
      {0, "0.00%", "0.00 pp"},
      {-0.0, "0.00%", "0.00 pp"},
      {0.00004, "0.00%", "0.00 pp"},
      {-0.00004, "0.00%", "0.00 pp"},  // rounds to zero: no sign
      {0.00005, "0.01%", "+0.01 pp"},
      {-0.00005, "-0.01%", "-0.01 pp"},
      {5e-324, "0.00%", "0.00 pp"},
      {12.5, "1250.00%", "+1250.00 pp"},
      {1e21, "100000000000000000000000.00%", "+100000000000000000000000.00 pp"},
      {-1.5e300, "-15" + std::string(301, '0') + ".00%", "-15" + std::string(301, '0') + ".00 pp"},
      {std::nullopt, "", ""},
      {std::nan(""), "", ""},
      {std::numeric_limits<double>::infinity(), "", ""},
      {-std::numeric_limits<double>::infinity(), "", ""},
  };
  for (const auto& c : cases) {
    const std::string label = c.value ? std::to_string(*c.value) : "nullopt";
    EXPECT_EQ(FormatPercent(c.value), c.percent) << label;
    EXPECT_EQ(FormatPointChange(c.value), c.change) << label;
  }
}

TEST(Percent, TheLargestDoubleKeepsAllItsDigits) {
  const std::string text = FormatPercent(std::numeric_limits<double>::max());
  EXPECT_EQ(text.size(), 309 + 2 + 3 + 1u);  // 309 digits, two more from times 100, ".00%"
  EXPECT_TRUE(text.starts_with("17976931348623157")) << text;
  EXPECT_TRUE(text.ends_with("00.00%")) << text;
}

}  // namespace
}  // namespace tallyvane::summary
