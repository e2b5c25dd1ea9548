/*
 * Checks CDateTime, a date value that keeps a millisecond beside its day-count double, against a
 * fixed time zone and a fake wall clock. The fixture pins TZ and the real-time clock before each
 * test. As a result, any constructor or setter that falls back to the current millisecond yields
 * 789, and current-time calls give fixed local and UTC texts. Text joins FormatGeneric with the
 * unpadded millisecond. Parameterized cases drive millisecond arithmetic through both the long and
 * int overloads. The remaining tests cover ordering, differences with saturation, emptiness, and
 * conversions to tick counts, file times and system times.
 */
#include "Common/DateTime.h"

#include <climits>
#include <cmath>
#include <limits>
#include <cstdlib>

#include "CommonL/CString.h"
#include "CommonL/FakeClockSeam.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

// One second as a fraction of a day, the unit of m_dt.
constexpr double kSecond = 1.0 / 86400;

// Local time is CET/CEST and the wall clock reads 2021-07-01 12:34:56.789123
// UTC (14:34:56 local), so "the current millisecond" is 789.
class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed rule: CET, with CEST from the last Sunday of March to the last Sunday of October, so
    // July local time is UTC plus two hours.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // 789123456 nanoseconds past kNow make the current millisecond 789.
    FakeClock::SetRealtime(kNow, 789123456);
  }
  static constexpr time_t kNow = 1625142896;
  FakeClock clock;
};

std::string Text(const CDateTime& value) {
  // The millisecond is not zero-padded, so 1 ms prints as ".1" and 100 ms as ".100".
  return std::string((const char*)value.FormatGeneric()) + "." + std::to_string(value.GetMillisecond());
}

TEST_F(DateTimeTest, DefaultIsTheEmptyValue) {
  CDateTime value;
  EXPECT_TRUE(value.IsEmpty());
  EXPECT_EQ(COleDateTime::valid, value.m_status);
  // The empty value is day 0 of the OLE scale, 1899-12-30, with valid status.
  EXPECT_EQ("1899-12-30 00:00:00.0", Text(value));
}

TEST_F(DateTimeTest, ConstructorsAndTheirMilliseconds) {
  struct Case {
    const char* what;
    CDateTime value;
    const char* text;
    int status;
  } cases[] = {
      {"date and ms", CDateTime(COleDateTime(4.25), 500), "1900-01-03 06:00:00.500", COleDateTime::valid},
      {"date and ms too big", CDateTime(COleDateTime(4.25), 1000), "1900-01-03 06:00:00.789", COleDateTime::valid},
      {"date and negative ms", CDateTime(COleDateTime(4.25), -1), "1900-01-03 06:00:00.789", COleDateTime::valid},
      {"double", CDateTime(4.25), "1900-01-03 06:00:00.0", COleDateTime::valid},
      {"units", CDateTime(long(kNow) * 10000000 + 1234567), "2021-07-01 14:34:56.123", COleDateTime::valid},
      {"fields", CDateTime(2021, 7, 1, 14, 34, 56, 250), "2021-07-01 14:34:56.250", COleDateTime::valid},
      {"fields, no ms", CDateTime(1900, 1, 1, 0, 0, 0, -1), "1900-01-01 00:00:00.789", COleDateTime::valid},
      {"text", CDateTime("2021-07-01 14:34:56"), "2021-07-01 14:34:56.0", COleDateTime::valid},
      {"file time", CDateTime(FILETIME{0xd53e8000, 0x019db1de}), "1970-01-01 00:00:00.789", COleDateTime::valid},
      {"system time", CDateTime(SYSTEMTIME{2021, 7, 4, 1, 12, 34, 56, 500}), "2021-07-01 12:34:56.789",
       COleDateTime::valid},
  };
  // Out-of-range milliseconds (1000 and -1) fall back to the current 789. File and system times
  // also drop their own millisecond for 789, and the system time is kept without a zone shift.
  // 4.25 days is 1899-12-30 plus 4 days and 6 hours. The units constructor counts 100 ns steps
  // since 1970, so 1234567 gives 123 ms, shown in local time.
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, Text(c.value)) << c.what;
    EXPECT_EQ(c.status, c.value.m_status) << c.what;
  }
}

TEST_F(DateTimeTest, RejectedInputLeavesAnInvalidValue) {
  // Month 13 is rejected: status invalid, day count 0 and millisecond 0.
  CDateTime badText("2021-13-01 00:00:00");
  EXPECT_EQ(COleDateTime::invalid, badText.m_status);
  EXPECT_EQ(0.0, badText.m_dt);
  EXPECT_EQ(0, badText.GetMillisecond());
  EXPECT_EQ(COleDateTime::invalid, CDateTime(static_cast<const char*>(nullptr)).m_status);

  CDateTime value(4.25);
  // Setters return 0 on success and 1 on failure: 2021 has no 29 February, and hour 24 is out of
  // range.
  EXPECT_EQ(1, value.SetDateTime(2021, 2, 29, 0, 0, 0, 5));
  EXPECT_EQ(COleDateTime::invalid, value.m_status);
  EXPECT_EQ(1, value.SetTime(24, 0, 0, 0));
}

TEST_F(DateTimeTest, SettersAndParsing) {
  CDateTime value;
  // SetTime on an empty value keeps day 0 and stores 6 h as 0.25 day.
  EXPECT_EQ(0, value.SetTime(6, 0, 0, 5));
  EXPECT_DOUBLE_EQ(0.25, value.m_dt);
  EXPECT_EQ(5, value.GetMillisecond());
  // ParseDateTime keeps the millisecond set earlier, so the result ends in ".5".
  EXPECT_TRUE(value.ParseDateTime("1900-01-03 06:00:00"));
  EXPECT_EQ("1900-01-03 06:00:00.5", Text(value));
  EXPECT_FALSE(value.ParseDateTime("1900-13-03"));
  EXPECT_EQ(COleDateTime::invalid, value.m_status);
  // Assigning a double resets the millisecond to 0.
  value = 2.0;
  EXPECT_EQ("1900-01-01 00:00:00.0", Text(value));
  // 9990000 units of 100 ns is 999 ms.
  value = long(kNow) * 10000000 + 9990000;
  EXPECT_EQ("2021-07-01 14:34:56.999", Text(value));
  value.SetMillisecond(3);
  EXPECT_EQ(3, value.GetMillisecond());
  // SetMillis takes the clock's current millisecond.
  value.SetMillis();
  EXPECT_EQ(789, value.GetMillisecond());
}

TEST_F(DateTimeTest, CurrentTimes) {
  CDateTime local, utc;
  local.GetCurrentTime();
  utc.GetCurrentTimeUTC();
  EXPECT_EQ("2021-07-01 14:34:56.789", Text(local));
  EXPECT_EQ("2021-07-01 12:34:56.789", Text(utc));
  // The absolute time carries the clock's fraction only to the microsecond: 789123 µs times ten
  // gives 7891230, not 7891234.
  EXPECT_EQ(long(kNow) * 10000000 + 7891230, CDateTime::GetAbsoluteTime());
}

// ---- millisecond arithmetic -----------------------------------------------

struct MillisCase {
  int startMs;
  bool add;
  long count;
  const char* result;
};

class DateTimeMillis : public DateTimeTest, public ::testing::WithParamInterface<MillisCase> {};

TEST_P(DateTimeMillis, CarriesIntoTheSeconds) {
  const MillisCase& c = GetParam();
  CDateTime start(2021, 7, 1, 14, 34, 56, c.startMs);
  EXPECT_EQ(c.result, Text(c.add ? start + c.count : start - c.count)) << "long";
  // The int overload is tried only when count fits in an int; 365 days in milliseconds and
  // LONG_MIN do not.
  if (c.count >= INT_MIN && c.count <= INT_MAX) {
    int count = int(c.count);
    EXPECT_EQ(c.result, Text(c.add ? start + count : start - count)) << "int";
  }
}

// 700 + 1500 ms is 2200, so two seconds carry and .200 stays. 90061001 ms is one day, 1 h, 1 min,
// 1 s and 1 ms. Adding a negative count equals subtracting its size. LONG_MIN ends in 808, so its
// millisecond wraps to 1000 - 808 = 192 while the date leaves the range.
INSTANTIATE_TEST_SUITE_P(Table, DateTimeMillis,
                         ::testing::Values(MillisCase{700, true, 1500, "2021-07-01 14:34:58.200"},
                                           MillisCase{100, false, 300, "2021-07-01 14:34:55.800"},
                                           MillisCase{999, true, 1, "2021-07-01 14:34:57.0"},
                                           MillisCase{0, false, 1, "2021-07-01 14:34:55.999"},
                                           MillisCase{500, true, 0, "2021-07-01 14:34:56.500"},
                                           MillisCase{100, true, -300, "2021-07-01 14:34:55.800"},
                                           MillisCase{100, false, -1500, "2021-07-01 14:34:57.600"},
                                           MillisCase{0, true, 90061001, "2021-07-02 15:35:57.1"},
                                           MillisCase{0, false, 90061001, "2021-06-30 13:33:54.999"},
                                           MillisCase{0, true, 86400000L * 365, "2022-07-01 14:34:56.0"},
                                           // Far outside the range: no date text is left.
                                           MillisCase{0, true, LONG_MIN, ".192"}));

TEST_F(DateTimeTest, MillisecondsCrossDayZero) {
  CDateTime start(1899, 12, 30, 0, 0, 0, 100);
  CDateTime back = start - 300L;
  EXPECT_EQ("1899-12-29 23:59:59.800", Text(back));
  // Before day zero, the time of day is also stored as a negative fraction, so 23:59:59 on the day
  // before is -1 - 86399/86400, not -1/86400.
  EXPECT_NEAR(-1 - 86399 * kSecond, back.m_dt, 1e-9);
  // Adding 300 back crosses day zero the other way and restores .100.
  EXPECT_EQ("1899-12-30 00:00:00.100", Text(back + 300));
}

TEST_F(DateTimeTest, SpansKeepTheMilliseconds) {
  CDateTime value(2021, 7, 1, 14, 34, 56, 321);
  COleDateTimeSpan day(1, 0, 0, 0);
  // Spans move only the date part; the 321 ms stays unchanged.
  EXPECT_EQ("2021-07-02 14:34:56.321", Text(value + day));
  EXPECT_EQ("2021-06-30 14:34:56.321", Text(value - day));
  value += COleDateTimeSpan(0, 1, 0, 0);
  EXPECT_EQ("2021-07-01 15:34:56.321", Text(value));
  value -= COleDateTimeSpan(0, 0, 30, 0);
  EXPECT_EQ("2021-07-01 15:04:56.321", Text(value));
  // Subtracting two values gives a span of whole seconds: 56.321 minus 55.999 yields exactly one
  // second, not 0.322.
  COleDateTimeSpan span = value - CDateTime(2021, 7, 1, 15, 4, 55, 999);
  EXPECT_NEAR(kSecond, span.m_span, 1e-9);
  // Adding a day past 2958465.0 leaves the range, and the result is invalid.
  CDateTime beyond = CDateTime(2958465.0) + day;
  EXPECT_EQ(COleDateTime::invalid, beyond.m_status);
}

// ---- order ----------------------------------------------------------------

TEST(DateTimeCompareDates, WholeDaysThenWholeSeconds) {
  struct Case {
    double a, b;
    int expected;
  } cases[] = {
      {0.99999, 1.0, -1}, {1.0, 0.99999, 1},  {4.25, 4.25 + 0.4 * kSecond, 0}, {4.25, 4.25 + 0.6 * kSecond, -1},
      {-1.25, -1.75, -1}, {-0.5, 0.25, 1},    {-1.25, 0.25, -1},              {0.0, 0.0, 0},
  };
  // Whole days compare first, then seconds rounded, so 0.4 s apart is equal and 0.6 s is less.
  // Negative values are ordered by calendar, not by number: -1.25 (6:00 the day before zero) is
  // earlier than -1.75 (18:00 that day), and -0.5 (noon of day zero) is after 0.25 (6:00).
  for (const Case& c : cases) EXPECT_EQ(c.expected, CDateTime::CompareDates(c.a, c.b)) << c.a << " vs " << c.b;
}

TEST(DateTimeOrder, DatesThenMillisecondsStatusIgnored) {
  struct Case {
    double a;
    int aMs;
    double b;
    int bMs;
    int expected;  // sign of a - b
  } cases[] = {
      {4.25, 5, 4.25, 7, -1},  {4.25, 7, 4.25, 5, 1},     {0.99999, 999, 1.0, 0, -1},
      {4.25, 5, 4.25, 5, 0},   {-1.25, 0, -1.75, 0, -1},  {4.25, 0, 4.25 + 0.4 * kSecond, 0, 0},
  };
  for (const Case& c : cases) {
    // b's invalid status must not change any comparison.
    CDateTime a(COleDateTime(c.a), c.aMs), b(COleDateTime(c.b), c.bMs);
    b.m_status = COleDateTime::invalid;
    SCOPED_TRACE(testing::Message() << c.a << "." << c.aMs << " vs " << c.b << "." << c.bMs);
    // Dates decide first, at whole-second precision, and milliseconds only break ties, so 0.99999
    // with 999 ms is still less than 1.0 with 0 ms.
    EXPECT_EQ(c.expected == 0, a == b);
    EXPECT_EQ(c.expected != 0, a != b);
    EXPECT_EQ(c.expected < 0, a < b);
    EXPECT_EQ(c.expected > 0, a > b);
    EXPECT_EQ(c.expected <= 0, a <= b);
    EXPECT_EQ(c.expected >= 0, a >= b);
  }
}

TEST_F(DateTimeTest, DifferenceInMillis) {
  struct Case {
    CDateTime a, b;
    int absolute;
    long expected;
  } cases[] = {
      {CDateTime(2021, 7, 1, 14, 34, 56, 700), CDateTime(2021, 7, 1, 14, 34, 55, 900), 0, 800},
      {CDateTime(2021, 7, 1, 14, 34, 55, 900), CDateTime(2021, 7, 1, 14, 34, 56, 700), 0, -800},
      {CDateTime(2021, 7, 1, 14, 34, 55, 900), CDateTime(2021, 7, 1, 14, 34, 56, 700), 1, 800},
      {CDateTime(1899, 12, 30, 0, 0, 0, 100), CDateTime(1899, 12, 29, 23, 59, 59, 900), 0, 200},
      {CDateTime(1900, 1, 1, 6, 0, 0, 0), CDateTime(1899, 12, 29, 6, 0, 0, 0), 0, 3 * 86400000L},
  };
  for (const Case& c : cases) {
    // absolute = 1 returns the magnitude, e.g. 800 instead of -800. 00:00:00.100 minus
    // 23:59:59.900 the day before is 200 ms, and 1900-01-01 06:00 minus 1899-12-29 06:00 is three
    // days.
    EXPECT_EQ(c.expected, c.a.DifferenceInMillis(c.b, c.absolute)) << Text(c.a) << " - " << Text(c.b);
  }
}

// Dates far outside the calendar saturate instead of overflowing; a date with
// no linear value (NaN) has no difference.
TEST_F(DateTimeTest, DifferenceInMillisOfFarDatesSaturates) {
  // Assigns the day count as a double, so infinities and NaN can be stored.
  auto date = [](double days) {
    CDateTime value;
    value = days;
    return value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double a, b;
    int absolute;
    long expected;
  } cases[] = {
      {1e5, 0, 0, 100000L * 86400000L},  // well inside: exact
      {2e11, 0, 0, LONG_MAX},           {0, 2e11, 0, -LONG_MAX},  {0, 2e11, 1, LONG_MAX},
      {1e300, -1e300, 0, LONG_MAX},     {-1e300, 0, 0, -LONG_MAX}, {0, -1e300, 1, LONG_MAX},
      {inf, 0, 0, LONG_MAX},            {0, inf, 0, -LONG_MAX},    {inf, inf, 0, 0},
      {-inf, 0, 0, 0},  // no linear date, like NaN
      {std::nan(""), 0, 0, 0},
  };
  // Results beyond the range give LONG_MAX, or -LONG_MAX (not LONG_MIN) when negative. 2e11 days
  // times 86400000 ms already exceeds LONG_MAX, and inf minus inf gives 0.
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, date(c.a).DifferenceInMillis(date(c.b), c.absolute)) << c.a << " - " << c.b;
}

// ---- conversions ----------------------------------------------------------

TEST_F(DateTimeTest, EmptyAndReset) {
  CDateTime value(2021, 7, 1, 14, 34, 56, 1);
  value.m_status = COleDateTime::invalid;
  // IsEmpty ignores status: an invalid value with a nonzero date is not empty.
  EXPECT_FALSE(value.IsEmpty());
  value.Reset();
  EXPECT_TRUE(value.IsEmpty());
  // Reset clears the date and millisecond, and the status reads invalid afterwards.
  EXPECT_EQ(COleDateTime::invalid, value.m_status);
  value.SetMillisecond(1);
  EXPECT_FALSE(value.IsEmpty());
  // Less than half a second counts as zero, so the value is empty.
  EXPECT_TRUE(CDateTime(0.4 * kSecond).IsEmpty());
}

TEST_F(DateTimeTest, RelativeTickCountPassesIntMax) {
  // The count is the day of the month times 86400000 plus milliseconds since midnight: 31 ×
  // 86400000 + 86399999 = 2764799999, which is above INT_MAX and so needs an unsigned result.
  EXPECT_EQ(2764799999u, CDateTime(2021, 7, 31, 23, 59, 59, 999).GetRelativeTickCount());
  EXPECT_EQ(86400000u + 1u, CDateTime(2021, 7, 1, 0, 0, 0, 1).GetRelativeTickCount());
}

TEST_F(DateTimeTest, FileTimeInWholeUtcSeconds) {
  struct Case {
    CDateTime value;
    bool converts;
    ULONGLONG ticks;
  } cases[] = {
      {CDateTime(1970, 1, 1, 0, 0, 0, 500), true, 116444736000000000ull},
      {CDateTime(2000, 2, 29, 12, 34, 56, 0), true, 125963012960000000ull},
      {CDateTime(1601, 1, 1, 0, 0, 0, 0), true, 0},
      {CDateTime(1600, 12, 31, 23, 59, 59, 0), false, 0},
      {CDateTime(100, 1, 1, 0, 0, 0, 0), false, 0},
      {CDateTime(2958466.0), false, 0},
  };
  for (const Case& c : cases) {
    FILETIME ft = {1, 1};
    // Only 1601-01-01 and later dates convert; earlier dates and the past-range double fail.
    EXPECT_EQ(c.converts, bool(c.value.GetAsFileTime(ft))) << Text(c.value);
    if (c.converts) {
      // The date is used as is, with no zone shift, and the millisecond is dropped: 1970-01-01
      // 00:00:00.500 gives exactly the 1970 tick count.
      EXPECT_EQ(c.ticks, (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) << Text(c.value);
    }
  }
}

TEST_F(DateTimeTest, SystemTimeLooksOnlyAtTheRange) {
  CDateTime value(2021, 7, 1, 14, 34, 56, 500);
  value.m_status = COleDateTime::invalid;
  SYSTEMTIME st;
  // Conversion looks only at the range, so the invalid status does not stop it. 2021-07-01 is a
  // Thursday (4), and milliseconds come back as 0.
  ASSERT_TRUE(value.GetAsSystemTime(st));
  EXPECT_EQ(2021, st.wYear);
  EXPECT_EQ(4, st.wDayOfWeek);
  EXPECT_EQ(56, st.wSecond);
  EXPECT_EQ(0, st.wMilliseconds);
  // A day count below the accepted range fails.
  EXPECT_FALSE(CDateTime(-657435.0).GetAsSystemTime(st));
}

}  // namespace
