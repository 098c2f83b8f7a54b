// Number text of the summary: the shortest decimal that reads back exactly, never an exponent.
#include "summary/number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>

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

// A literal that IsNumberText accepts is copied instead of written: it must be exactly what
// FormatNumber writes for the double the literal reads as.
std::string readAndFormat(std::string_view literal) {
  double value = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  EXPECT_TRUE(ec == std::errc() && end == literal.data() + literal.size()) << literal;
  return FormatNumber(value);
}

TEST(Number, LiteralsAlreadyInWrittenForm) {
  struct Case {
    std::string literal;
    bool copyable;
  } cases[] = {
      {"0", true},
      {"-0", true},
      {"7", true},
      {"0.5", true},
      {"-2.25", true},
      {"100", true},
      {"1000000000000000000000", true},  // one significant digit, written out
      {"0.0000001", true},
      {"123456789012345", true},    // 15 significant digits
      {"1234567890123456", false},  // 16: a double may not give them back
      {"0.30000000000000004", false},
      {"0.000000000000001234", true},
      {"1.0", false},
      {"0.50", false},
      {"-0.0", false},
      {"1e5", false},
      {"1E-3", false},
      {"2.5e0", false},
      {"", false},
      {"-", false},
      {"." + std::string("5"), false},
      {"1" + std::string(254, '0'), true},   // 255 bytes
      {"1" + std::string(255, '0'), false},  // 256: past what a node keeps
      {"0." + std::string(252, '0') + "1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNumberText(c.literal), c.copyable) << c.literal;
    if (c.copyable) {
      EXPECT_EQ(readAndFormat(c.literal), c.literal);
    }
  }
}

TEST(Number, EveryCopyableLiteralIsTheWrittenForm) {
  // Random literals of every shape JSON allows, from a fixed seed: each accepted one must be
  // FormatNumber's text of its value, and a number FormatNumber writes with at most 15
  // significant digits must be accepted.
  std::mt19937_64 rng(1432);
  const auto digits = [&](std::size_t n, bool leadingNonzero) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      s += static_cast<char>('0' + (i == 0 && leadingNonzero ? 1 + rng() % 9 : rng() % 10));
    }
    return s;
  };
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string literal = rng() % 4 == 0 ? "-" : "";
    literal += rng() % 3 == 0 ? "0" : digits(1 + rng() % 20, true);
    if (rng() % 3 != 0)
      literal +=
          "." + std::string(rng() % 4 == 0 ? rng() % 30 : 0, '0') + digits(1 + rng() % 18, false);
    if (rng() % 8 == 0) literal += "e" + std::to_string(static_cast<int>(rng() % 40) - 20);
    if (IsNumberText(literal)) {
      ++accepted;
      EXPECT_EQ(readAndFormat(literal), literal);
    }
    const std::string written = readAndFormat(literal);
    const std::size_t first = written.find_first_not_of("-0.");
    const std::size_t last = written.find_last_not_of("0.");
    std::size_t significant = 0;
    for (std::size_t i = first; first != std::string::npos && i <= last; ++i) {
      significant += written[i] != '.';
    }
    if (significant <= 15 && written.size() <= 255) {
      EXPECT_TRUE(IsNumberText(written)) << written;
    }
  }
  EXPECT_GT(accepted, 2000);  // the shapes above reach the accepted case often
}

}  // namespace
}  // namespace tallyvane::summary
