#include "CommonL/FileTime.h"

#include "CommonL/Clock.h"
#include "CommonL/Log.h"

namespace {

constexpr ULONGLONG kTicksPerSecond = 10000000ull;
// FILETIMEs from here on have no SYSTEMTIME on Win32 (and would read as
// times before 1601 here).
constexpr ULONGLONG kFirstUnconvertibleFileTime = 1ull << 63;

void StoreFileTime(ULONGLONG ticks, FILETIME* out) {
  out->dwLowDateTime = DWORD(ticks);
  out->dwHighDateTime = DWORD(ticks >> 32);
}

ULONGLONG LoadFileTime(const FILETIME& in) { return (ULONGLONG(in.dwHighDateTime) << 32) | in.dwLowDateTime; }

void FillFromBrokenDown(SYSTEMTIME* out, bool (*breakDown)(time_t, struct tm*)) {
  if (!out) return QUORL_IGNORED_ASSERT();
  struct tm fields = {};
  breakDown(CurrentWallClock().tv_sec, &fields);
  fillSystemTimeWithLinuxTm(out, &fields);
}

bool UtcBrokenDownTime(time_t t, struct tm* out) { return gmtime_r(&t, out) != nullptr; }

}  // namespace

void GetSystemTimeAsFileTime(FILETIME* out) {
  if (!out) return QUORL_IGNORED_ASSERT();
  MillisecondsToFileTime((long long)CurrentWallClock().tv_sec * 1000, out);
}

void GetLocalTime(SYSTEMTIME* out) { FillFromBrokenDown(out, LocalBrokenDownTime); }

void GetSystemTime(SYSTEMTIME* out) { FillFromBrokenDown(out, UtcBrokenDownTime); }

void fillSystemTimeWithLinuxTm(SYSTEMTIME* out, const struct tm* in) {
  if (!out || !in) return QUORL_IGNORED_ASSERT();
  out->wYear = WORD(in->tm_year + 1900);
  out->wMonth = WORD(in->tm_mon + 1);
  out->wDayOfWeek = WORD(in->tm_wday);
  out->wDay = WORD(in->tm_mday);
  out->wHour = WORD(in->tm_hour);
  out->wMinute = WORD(in->tm_min);
  out->wSecond = WORD(in->tm_sec);
  out->wMilliseconds = 0;
}

void fillLinuxTmWithWinSystemTime(struct tm* out, const SYSTEMTIME* in) {
  if (!out || !in) return QUORL_IGNORED_ASSERT();
  out->tm_year = in->wYear - 1900;
  out->tm_mon = in->wMonth - 1;
  out->tm_wday = in->wDayOfWeek;
  out->tm_mday = in->wDay;
  out->tm_hour = in->wHour;
  out->tm_min = in->wMinute;
  out->tm_sec = in->wSecond;
}

void MillisecondsToFileTime(long long millisecondsSince1970, FILETIME* out) {
  if (!out) return QUORL_IGNORED_ASSERT();
  // Unsigned arithmetic: wraps like the 64-bit FILETIME instead of overflowing.
  StoreFileTime(ULONGLONG(millisecondsSince1970) * 10000 + kFileTimeUnixEpoch, out);
}

void PosixTimeToWin(const struct timeval* in, FILETIME* out) {
  if (!out || !in) return QUORL_IGNORED_ASSERT();
  StoreFileTime(ULONGLONG(in->tv_sec) * kTicksPerSecond + ULONGLONG(in->tv_usec) * 10 + kFileTimeUnixEpoch, out);
}

void PosixTimeToWin(const struct timespec* in, FILETIME* out) {
  if (!out || !in) return QUORL_IGNORED_ASSERT();
  StoreFileTime(ULONGLONG(in->tv_sec) * kTicksPerSecond + ULONGLONG(in->tv_nsec) / 100 + kFileTimeUnixEpoch, out);
}

time_t FileTimeToEpoch(FILETIME in) {
  // Signed, so that times before 1970 come out negative rather than far in
  // the future.
  return time_t(LONGLONG(LoadFileTime(in) - kFileTimeUnixEpoch) / LONGLONG(kTicksPerSecond));
}

BOOL FileTimeToSystemTime(const FILETIME* in, SYSTEMTIME* out) {
  if (!in || !out) {
    QUORL_IGNORED_ASSERT();
    return FALSE;
  }
  struct tm fields = {};
  if (LoadFileTime(*in) >= kFirstUnconvertibleFileTime) return FALSE;
  if (!UtcBrokenDownTime(FileTimeToEpoch(*in), &fields)) return FALSE;
  fillSystemTimeWithLinuxTm(out, &fields);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* in, FILETIME* out) {
  if (!in || !out) {
    QUORL_IGNORED_ASSERT();
    return FALSE;
  }
  struct tm fields = {};
  fillLinuxTmWithWinSystemTime(&fields, in);
  MillisecondsToFileTime((long long)timegm(&fields) * 1000, out);
  return TRUE;
}
