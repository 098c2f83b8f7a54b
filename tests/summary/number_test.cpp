// Number text of the summary: the shortest decimal that reads back exactly, never an exponent.
#include "summary/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace tallyvane::summary {
namespace {

// The smallest denormal needs just one digit, so its text is 323 zeros after the point and then a
// 5. The largest double has 17 digits followed by 292 zeros, 309 in all. Negative zero keeps its
// sign.
TEST(Number, ShortestRoundTripInPlainNotation) {
  struct Case {
    double value;
    std::string want;
  } cases[] = {
      {0.5, "0.5"},
      {1, "1"},
      {100, "100"},
      {-2.5, "-2.5"},
      {0, "0"},
      {-0.0, "-0"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {-0.00041, "-0.00041"},
      {1843.25, "1843.25"},
      {9007199254740993.0, "9007199254740992"},  // 2^53 + 1 rounds to 2^53
      {1.2345678901234568e20, "123456789012345680000"},
      {1e100, "1" + std::string(100, '0')},
      {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {-std::numeric_limits<double>::min(), "-0." + std::string(307, '0') + "22250738585072014"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value), c.want) << c.want;
  // These two have no decimal digits, so they come out as words.
  EXPECT_EQ(FormatNumber(std::nan("")), "NaN");
  EXPECT_EQ(FormatNumber(-HUGE_VAL), "-Inf");
}

TEST(Number, EveryTextReadsBackExactly) {
  // Values across the whole range, including ones whose shortest form has 17 digits.
  for (double v : {0.1, 2.0 / 3, 1e-300, 5e-324, 1.7976931348623157e308, 4.35, 1e22, 1e23,
                   123456789.125, 3.0e-5}) {
    const std::string text = FormatNumber(v);
    // The allowed set has no letter, so an exponent such as 1e+22 would fail here even though it
    // reads back correctly.
    EXPECT_EQ(text.find_first_not_of("0123456789.-"), std::string::npos) << text;
    // The comparison is exact on purpose: a tolerance would hide a dropped last digit in a value
    // such as 2.0 / 3.
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
  }
}

}  // namespace
}  // namespace tallyvane::summary
