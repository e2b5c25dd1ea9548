// The Win32 calls that depend on the machine's time zone, built on the
// recorder's zone table (standard-time offsets only).
#pragma once

#include "CommonL/WinTypes.h"

typedef struct _TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes west of UTC
  char StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  char DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
} TIME_ZONE_INFORMATION, *PTIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

const DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// 0; TIME_ZONE_ID_INVALID for a null record, and for a zone outside the
// table (no name; the bias is the C library's).
DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info);
// Whole seconds. The offset is the zone's standard offset, found once per
// process; while the zone is not in the table, the C library's is applied.
BOOL FileTimeToLocalFileTime(const FILETIME* in, FILETIME* out);
BOOL LocalFileTimeToFileTime(const FILETIME* in, FILETIME* out);
