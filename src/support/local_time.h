// Moments in the local zone (TZ) as the calendar shows them, and their date, time and offset
// as text: what the log's time stamps and the texts that name a moment are made of. Reads the
// zone database through localtime_r; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyvane {

// One moment in the local zone.
struct LocalTime {
  std::int64_t year = 1970;  // may be negative, or beyond 9999
  int month = 1;             // 1..12
  int day = 1;               // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;    // 0..60
  long offset = 0;   // seconds east of UTC
  std::string zone;  // the zone's abbreviation ("CEST"); empty when the zone names none
};

// `seconds` since the epoch in the local zone; nullopt past the years a calendar can hold.
std::optional<LocalTime> ToLocalTime(std::int64_t seconds);

// "YYYY-MM-DD", `separator`, "hh:mm:ss": at least four year digits, a "-" before a year
// before year 0.
std::string FormatDateTime(const LocalTime& time, char separator);

// `offset` (seconds east of UTC) as "+hh", `separator`, "mm", with "-" west of UTC; seconds
// left over beyond whole minutes are dropped.
std::string FormatOffset(long offset, std::string_view separator);

}  // namespace tallyvane
