// Date, time and offset texts at the edges the zone tests do not reach: years outside four
// digits and offsets that are not whole minutes.
#include "support/local_time.h"

#include <gtest/gtest.h>

namespace tallyvane {
namespace {

TEST(FormatDateTime, YearsOutsideFourDigits) {
  const struct {
    std::int64_t year;
    char separator;
    const char* want;
  } cases[] = {
      {2024, ' ', "2024-05-01 13:00:09"},
      {2024, 'T', "2024-05-01T13:00:09"},
      {7, ' ', "0007-05-01 13:00:09"},
      {-44, ' ', "-0044-05-01 13:00:09"},
      {292277026596, 'T', "292277026596-05-01T13:00:09"},
  };
  for (const auto& c : cases) {
    const LocalTime time{c.year, 5, 1, 13, 0, 9, 0, "UTC"};
    EXPECT_EQ(FormatDateTime(time, c.separator), c.want) << c.year;
  }
}

TEST(FormatOffset, SignHoursMinutesLeftoverSecondsDropped) {
  const struct {
    long offset;
    const char* separator;
    const char* want;
  } cases[] = {
      {0, "", "+0000"},       {0, ":", "+00:00"},
      {19800, ":", "+05:30"}, {-12600, "", "-0330"},
      {50400, ":", "+14:00"}, {-(3600 + 30 * 60 + 59), ":", "-01:30"},  // a zone of local mean time
      {-59, ":", "-00:00"},  // west of UTC, if by less than a minute
  };
  for (const auto& c : cases) EXPECT_EQ(FormatOffset(c.offset, c.separator), c.want) << c.offset;
}

}  // namespace
}  // namespace tallyvane
