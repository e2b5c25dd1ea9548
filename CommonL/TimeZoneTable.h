// The recorder's numbering of time zones: 37 fixed standard-time offsets.
#pragma once

#include <cstdint>

struct GmtLookupRow {
  int64_t id;               // equal to the row index
  const char* offset;       // POSIX sign: "CST+5:00:00" is five hours west of UTC
  const char* label;        // the same offset seen from UTC: "GMT-05:00"
  const char* linuxZone;    // the zone timedatectl is given
  const char* description;
};

struct TzSecondsRow {
  int64_t secondsWest;
  int32_t id;
};

const int kTimeZoneCount = 37;

extern const GmtLookupRow gmt_lookup_table[kTimeZoneCount];
// One row per zone id, then the end mark {0, 0}.
extern const TzSecondsRow tz_sec_to_quorl[kTimeZoneCount + 1];

// The row of a zone id; null outside 0..36.
const GmtLookupRow* TimeZoneRow(int64_t id);
