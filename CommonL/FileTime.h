// Win32 current-time calls and the conversions between FILETIME (100-ns ticks
// since 1601-01-01 UTC), SYSTEMTIME, struct tm and Unix time.
#pragma once

#include <sys/time.h>
#include <time.h>

#include "CommonL/WinTypes.h"

// FILETIME ticks at 1970-01-01 00:00:00 UTC.
constexpr ULONGLONG kFileTimeUnixEpoch = 116444736000000000ull;

// The current time in whole seconds.
void GetSystemTimeAsFileTime(FILETIME* out);
void GetLocalTime(SYSTEMTIME* out);
void GetSystemTime(SYSTEMTIME* out);

void fillSystemTimeWithLinuxTm(SYSTEMTIME* out, const struct tm* in);
// Leaves the tm fields SYSTEMTIME has no counterpart for as they were.
void fillLinuxTmWithWinSystemTime(struct tm* out, const SYSTEMTIME* in);

void MillisecondsToFileTime(long long millisecondsSince1970, FILETIME* out);
void PosixTimeToWin(const struct timeval* in, FILETIME* out);
void PosixTimeToWin(const struct timespec* in, FILETIME* out);
time_t FileTimeToEpoch(FILETIME in);

// The UTC fields in whole seconds; FALSE for times SYSTEMTIME cannot hold.
BOOL FileTimeToSystemTime(const FILETIME* in, SYSTEMTIME* out);
// The fields taken as UTC; day of week and milliseconds are not read.
BOOL SystemTimeToFileTime(const SYSTEMTIME* in, FILETIME* out);
