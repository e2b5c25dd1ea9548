/*
 * Tests conversions between FILETIME (100 ns ticks since 1601-01-01 UTC), SYSTEMTIME, struct tm
 * and Unix times, and the current-time calls, which read the wall clock through FakeClock. A table
 * of instants is checked in both directions, from just before 1970 to the end of 9999. CurrentTime
 * fixes both the time zone and the clock, so the UTC and local fields are exact.
 */
#include "CommonL/FileTime.h"

#include <cstdlib>

#include "CommonL/FakeClockSeam.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

// Splits the 64-bit tick count into its low and high DWORD halves; Ticks joins them again.
FILETIME MakeFileTime(ULONGLONG ticks) { return FILETIME{DWORD(ticks), DWORD(ticks >> 32)}; }
ULONGLONG Ticks(const FILETIME& ft) { return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

struct Instant {
  ULONGLONG ticks;
  SYSTEMTIME fields;  // year, month, day of week, day, hour, minute, second, ms
};

// 116444736000000000 is 1970-01-01 in ticks, and one second before it is 10^7 ticks less. The day
// of week counts from Sunday as 0, so 1970-01-01 is a Thursday, 4.
const Instant kInstants[] = {
    {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
    {125963012960000000ull, {2000, 2, 2, 29, 12, 34, 56, 0}},
    {0ull, {1601, 1, 1, 1, 0, 0, 0, 0}},
    {116444735990000000ull, {1969, 12, 3, 31, 23, 59, 59, 0}},
    {137919572480000000ull, {2038, 1, 2, 19, 3, 14, 8, 0}},  // past 32-bit Unix time
    {2650467743990000000ull, {9999, 12, 5, 31, 23, 59, 59, 0}},
};

void ExpectSameFields(const SYSTEMTIME& expected, const SYSTEMTIME& actual) {
  EXPECT_EQ(expected.wYear, actual.wYear);
  EXPECT_EQ(expected.wMonth, actual.wMonth);
  EXPECT_EQ(expected.wDayOfWeek, actual.wDayOfWeek);
  EXPECT_EQ(expected.wDay, actual.wDay);
  EXPECT_EQ(expected.wHour, actual.wHour);
  EXPECT_EQ(expected.wMinute, actual.wMinute);
  EXPECT_EQ(expected.wSecond, actual.wSecond);
  EXPECT_EQ(expected.wMilliseconds, actual.wMilliseconds);
}

TEST(FileTime, ConvertsBothWaysWithSystemTime) {
  for (const Instant& instant : kInstants) {
    SCOPED_TRACE(instant.ticks);
    FILETIME ft = MakeFileTime(instant.ticks);
    SYSTEMTIME st;
    // Filled with 0xff so a field the conversion leaves unset cannot pass by chance.
    memset(&st, 0xff, sizeof st);
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    ExpectSameFields(instant.fields, st);

    SYSTEMTIME in = instant.fields;
    in.wDayOfWeek = 6;  // neither is read
    in.wMilliseconds = 999;
    FILETIME back = {};
    ASSERT_TRUE(SystemTimeToFileTime(&in, &back));
    EXPECT_EQ(instant.ticks, Ticks(back));
  }
}

TEST(FileTime, UnixTimeConversions) {
  FILETIME ft;
  MillisecondsToFileTime(0, &ft);
  EXPECT_EQ(116444736000000000ull, Ticks(ft));
  MillisecondsToFileTime(1234, &ft);
  // 1234 ms is 12,340,000 ticks; FileTimeToEpoch truncates to whole seconds, giving 1, and -1 for
  // one second before 1970.
  EXPECT_EQ(116444736012340000ull, Ticks(ft));
  EXPECT_EQ(1, FileTimeToEpoch(ft));
  EXPECT_EQ(-1, FileTimeToEpoch(MakeFileTime(116444735990000000ull)));
  EXPECT_EQ(951827696, FileTimeToEpoch(MakeFileTime(125963012965555555ull)));

  struct timeval tv = {951827696, 123456};
  PosixTimeToWin(&tv, &ft);
  // Microseconds scale by 10 (123456 gives 1234560); nanoseconds are divided by 100 and truncated
  // (123456789 gives 1234567).
  EXPECT_EQ(125963012961234560ull, Ticks(ft));
  struct timespec ts = {951827696, 123456789};
  PosixTimeToWin(&ts, &ft);
  EXPECT_EQ(125963012961234567ull, Ticks(ft));
}

TEST(FileTime, TimesSystemTimeCannotHoldAreRefused) {
  SYSTEMTIME st = {};
  // A tick count with bit 63 set is refused and st is left as it was, so wYear stays 0; the
  // largest value below that still converts, to year 30828.
  for (ULONGLONG ticks : {1ull << 63, ~0ull}) {
    FILETIME beyond = MakeFileTime(ticks);
    EXPECT_FALSE(FileTimeToSystemTime(&beyond, &st));
    EXPECT_EQ(0, st.wYear);
  }
  FILETIME last = MakeFileTime((1ull << 63) - 1);
  ASSERT_TRUE(FileTimeToSystemTime(&last, &st));
  EXPECT_EQ(30828, st.wYear);
}

TEST(FileTime, NullArgumentsAreRefused) {
  FILETIME ft = {};
  SYSTEMTIME st = {};
  EXPECT_FALSE(FileTimeToSystemTime(nullptr, &st));
  EXPECT_FALSE(FileTimeToSystemTime(&ft, nullptr));
  EXPECT_FALSE(SystemTimeToFileTime(nullptr, &ft));
  EXPECT_FALSE(SystemTimeToFileTime(&st, nullptr));
  // The void functions must accept null pointers without failing.
  GetSystemTimeAsFileTime(nullptr);
  GetLocalTime(nullptr);
  GetSystemTime(nullptr);
  MillisecondsToFileTime(0, nullptr);
  fillSystemTimeWithLinuxTm(nullptr, nullptr);
  fillLinuxTmWithWinSystemTime(nullptr, nullptr);
}

TEST(FileTime, TmFieldsMapOneToOneAndTheRestIsKept) {
  struct tm in = {};
  in.tm_year = 121, in.tm_mon = 2, in.tm_mday = 28, in.tm_wday = 0, in.tm_hour = 1, in.tm_min = 2, in.tm_sec = 3;
  SYSTEMTIME st;
  memset(&st, 0xff, sizeof st);
  fillSystemTimeWithLinuxTm(&st, &in);
  // tm_year 121 becomes 2021 and tm_mon 2 becomes March, 3, while tm_wday 0 becomes wDayOfWeek 0.
  ExpectSameFields(SYSTEMTIME{2021, 3, 0, 28, 1, 2, 3, 0}, st);

  struct tm out = {};
  out.tm_yday = 77, out.tm_isdst = 1;
  // The reverse fill sets only fields that SYSTEMTIME holds, so tm_yday and tm_isdst keep 77 and
  // 1.
  fillLinuxTmWithWinSystemTime(&out, &st);
  EXPECT_EQ(121, out.tm_year);
  EXPECT_EQ(2, out.tm_mon);
  EXPECT_EQ(28, out.tm_mday);
  EXPECT_EQ(3, out.tm_sec);
  EXPECT_EQ(77, out.tm_yday);
  EXPECT_EQ(1, out.tm_isdst);
}

class CurrentTime : public ::testing::Test {
 protected:
  void SetUp() override {
    // POSIX TZ form: one hour ahead of UTC, and two in summer between the last Sundays of March
    // and October; tzset makes the C library reread it.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // The clock readings are static and outlive each test, so every SetUp sets them again.
    FakeClock::SetRealtime(1625142896, 789000000);  // 2021-07-01 12:34:56.789 UTC, a Thursday
  }
  FakeClock clock;
};

TEST_F(CurrentTime, FileTimeInWholeSeconds) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  // The .789 s is dropped, so only whole seconds reach the ticks.
  EXPECT_EQ(1625142896ull * 10000000 + 116444736000000000ull, Ticks(ft));
}

TEST_F(CurrentTime, SystemAndLocalFields) {
  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  GetLocalTime(&local);
  ExpectSameFields(SYSTEMTIME{2021, 7, 4, 1, 12, 34, 56, 0}, utc);
  // 1 July falls in summer time, so local time is UTC + 2: 14:34.
  ExpectSameFields(SYSTEMTIME{2021, 7, 4, 1, 14, 34, 56, 0}, local);
}

}  // namespace
