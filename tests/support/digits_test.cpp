// Decimal integers and hex digits as every subsystem reads and writes them.
#include "support/digits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tallyvane {
namespace {

// The two ends of the 64-bit range; the cases below step one past each of them.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// Each text is read under both sign rules. By default a sign makes the text invalid, so "-0" has
// no value, while with signs allowed it is 0. The negative side reaches one further:
// 9223372036854775808 fits with a minus but not with a plus. Out-of-range text gives no value
// rather than a clamped one.
TEST(ParseDecimal, DigitsSignsAndRange) {
  const struct {
    std::string in;
    std::optional<std::int64_t> unsignedWant, signedWant;
  } cases[] = {
      {"0", 0, 0},
      {"007", 7, 7},
      {"80", 80, 80},
      {"9223372036854775807", kMax, kMax},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
      {"+5", std::nullopt, 5},
      {"-5", std::nullopt, -5},
      {"-0", std::nullopt, 0},
      {"-9223372036854775808", std::nullopt, kMin},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"+9223372036854775808", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"0x1F", std::nullopt, std::nullopt},
      {"1_000", std::nullopt, std::nullopt},
      {"\xd9\xa3", std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT THREE
      {std::string("1\0", 2), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDecimal(c.in), c.unsignedWant) << c.in;
    EXPECT_EQ(ParseDecimal(c.in, Sign::Allowed), c.signedWant) << c.in;
  }
}

TEST(HexDigits, EveryByteReadsBackAsWritten) {
  int digits = 0;
  for (int c = 0; c < 256; ++c) {
    const int value = HexValue(static_cast<char>(c));
    // A negative value marks a byte that is no hex digit.
    if (value < 0) continue;
    ++digits;
    // The case flag comes from the byte itself, so 'B' must return as 'B' and 'b' as 'b', though
    // both have the value 11.
    EXPECT_EQ(HexDigit(static_cast<unsigned>(value), c >= 'A' && c <= 'F'), static_cast<char>(c));
  }
  // Without this count the loop would also pass if every byte were refused.
  EXPECT_EQ(digits, 22);  // 0-9, a-f, A-F
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(HexValue(HexDigit(v)), static_cast<int>(v));
    EXPECT_EQ(HexValue(HexDigit(v, true)), static_cast<int>(v));
  }
}

TEST(AppendHex, FixedWidthMostSignificantFirst) {
  const struct {
    std::uint64_t value;
    int digits;
    bool upper;
    const char* want;
  } cases[] = {
      {0x2028, 4, false, "2028"},
      {0xfffd, 4, false, "fffd"},
      {0x1, 4, false, "0001"},
      {0x1F600, 8, false, "0001f600"},
      {0xAB, 2, true, "AB"},
      {0x12345, 4, false, "2345"},  // only the low digits
      {0xFFFFFFFFFFFFFFFF, 16, false, "ffffffffffffffff"},
  };
  for (const auto& c : cases) {
    // Starting from a non-empty string shows that the digits are added after what is already
    // there.
    std::string out = "x";
    AppendHex(out, c.value, c.digits, c.upper);
    EXPECT_EQ(out, std::string("x") + c.want) << c.want;
  }
}

}  // namespace
}  // namespace tallyvane
