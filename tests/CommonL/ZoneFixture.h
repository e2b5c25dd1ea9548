// Pins the process's time zone with a POSIX TZ string (no tzdata needed) and
// turns calendar fields into Unix time.
#pragma once

#include <stdlib.h>
#include <time.h>

namespace quorl_test {

inline void PinZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

inline time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  struct tm fields = {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return timegm(&fields);
}

// US/Eastern with its daylight-saving rules.
constexpr const char* kEastern = "EST5EDT,M3.2.0,M11.1.0";

}  // namespace quorl_test
