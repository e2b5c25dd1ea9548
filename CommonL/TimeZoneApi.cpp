#include "CommonL/TimeZoneApi.h"

#include <atomic>
#include <cstring>
#include <string>

#include "CommonL/Clock.h"
#include "CommonL/FileTime.h"
#include "CommonL/Log.h"
#include "CommonL/QUORLTime.h"

namespace {

// Seconds west of UTC, -1 until a zone of the table has been found.
std::atomic<long> g_zoneSecondsWest(-1);

long ZoneSecondsWest() {
  long seconds = g_zoneSecondsWest.load();
  if (seconds == -1) {
    seconds = CQUORLTime().GetTzInSeconds();
    g_zoneSecondsWest.store(seconds);
  }
  // A zone outside the table shifts by the C library's offset.
  if (seconds == -1) return ZoneStandardSecondsWest();
  return seconds;
}

void ToFileTime(time_t seconds, FILETIME* out) {
  struct timeval whole = {seconds, 0};
  PosixTimeToWin(&whole, out);
}

}  // namespace

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) {
  if (info == nullptr) {
    QUORL_IGNORED_ASSERT();
    return TIME_ZONE_ID_INVALID;
  }
  memset(info, 0, sizeof *info);
  CQUORLTime zone;
  std::string name = zone.GetTimeZone();
  if (name.empty()) {
    // No name to give: a failure, with the C library's offset as the bias.
    info->Bias = LONG(ZoneStandardSecondsWest() / 60);
    return TIME_ZONE_ID_INVALID;
  }
  info->Bias = zone.GetTzInSeconds() / 60;
  strncpy(info->StandardName, name.c_str(), sizeof info->StandardName - 1);
  return 0;
}

BOOL FileTimeToLocalFileTime(const FILETIME* in, FILETIME* out) {
  if (in == nullptr || out == nullptr) {
    QUORL_IGNORED_ASSERT();
    return FALSE;
  }
  ToFileTime(FileTimeToEpoch(*in) - ZoneSecondsWest(), out);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* in, FILETIME* out) {
  if (in == nullptr || out == nullptr) {
    QUORL_IGNORED_ASSERT();
    return FALSE;
  }
  time_t local = FileTimeToEpoch(*in);
  struct tm fields;
  if (gmtime_r(&local, &fields) == nullptr) return FALSE;
  fields.tm_isdst = 0;  // the local time is standard time
  ToFileTime(LocalMakeTime(&fields), out);
  return TRUE;
}
