// Pins the process's time zone with a POSIX TZ string (no tzdata needed) and
// turns calendar fields into Unix time.
#pragma once

#include <stdlib.h>
#include <time.h>

#include "CommonL/TimeText.h"

namespace quorl_test {

inline void PinZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

inline time_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  struct tm fields = CalendarFields(year, month, day, hour, minute, second);
  return timegm(&fields);
}

// US/Eastern with its daylight-saving rules.
constexpr const char* kEastern = "EST5EDT,M3.2.0,M11.1.0";

}  // namespace quorl_test
