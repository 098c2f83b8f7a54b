// Local calendar times on localtime_r, formatted with snprintf.
#include "support/local_time.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace tallyvane {

std::optional<LocalTime> ToLocalTime(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  LocalTime out;
  // tm_year counts from 1900; widening it first keeps the addition from overflowing an int.
  out.year = static_cast<std::int64_t>(local.tm_year) + 1900;
  out.month = local.tm_mon + 1;
  out.day = local.tm_mday;
  out.hour = local.tm_hour;
  out.minute = local.tm_min;
  out.second = local.tm_sec;
  out.offset = local.tm_gmtoff;
  // A std::string must not be assigned a null pointer, so zone then stays empty.
  if (local.tm_zone != nullptr) out.zone = local.tm_zone;
  return out;
}

std::string FormatDateTime(const LocalTime& time, char separator) {
  const long long year = time.year;
  char out[64];
  // The sign is printed apart so the zero padding counts digits only: year -5 gives "-0005", where
  // %04lld alone would give "-005".
  const int n = std::snprintf(out, sizeof out, "%s%04lld-%02d-%02d%c%02d:%02d:%02d",
                              year < 0 ? "-" : "", year < 0 ? -year : year, time.month, time.day,
                              separator, time.hour, time.minute, time.second);
  return std::string(out, static_cast<std::size_t>(n));
}

std::string FormatOffset(long offset, std::string_view separator) {
  // Dropping the sign keeps quotient and remainder non-negative: -12600 becomes 210 minutes, hence
  // "03" and "30", and the "-" comes from offset itself.
  const long minutes = std::labs(offset) / 60;
  const auto twoDigits = [](long value) {
    std::string text = std::to_string(value);
    return text.size() < 2 ? "0" + text : text;
  };
  std::string out(1, offset < 0 ? '-' : '+');
  out += twoDigits(minutes / 60);
  out += separator;
  out += twoDigits(minutes % 60);
  return out;
}

}  // namespace tallyvane
