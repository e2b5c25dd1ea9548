/*
 * Checks COleDateTime, which stores a moment in m_dt as days since 1899-12-30 in the OLE
 * Automation form. The whole part is the day and the fraction is the time since midnight, with the
 * sign of the day, so -1.25 is 1899-12-29 06:00. The tests build dates from calendar fields and
 * break them down again, including a sweep over every day from 100-01-01 to 9999-12-31. They also
 * cover arithmetic and ordering on the linear time line, parsing, strftime formatting, and time_t
 * conversion in a fixed zone. Out-of-range or non-valid dates give -1 fields and empty text.
 */
#include "CommonL/OleDateTime.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "CommonL/CString.h"
#include "CommonL/FakeClockSeam.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

// One second as a fraction of a day.
constexpr double kSecond = 1.0 / 86400;

struct Fields {
  int year, month, day, hour, minute, second;
};

// ---- fields to date -------------------------------------------------------

struct FromFieldsCase {
  Fields fields;
  bool accepted;
  double date;
};

// SetDateTime returns 0 on success and 1 on failure. A failure marks the date invalid but leaves
// m_dt at its earlier 7.5.
class OleDateFromFields : public ::testing::TestWithParam<FromFieldsCase> {};

TEST_P(OleDateFromFields, AcceptsOnlyRealDates) {
  const FromFieldsCase& c = GetParam();
  COleDateTime date(7.5);
  const Fields& f = c.fields;
  EXPECT_EQ(c.accepted ? 0 : 1, date.SetDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second));
  EXPECT_EQ(c.accepted ? COleDateTime::valid : COleDateTime::invalid, date.m_status);
  EXPECT_DOUBLE_EQ(c.accepted ? c.date : 7.5, date.m_dt);
}

// Here 1900-01-01 is day 2, and 1899-12-29 23:59:59 is -1 - 86399 seconds, since the fraction
// takes the day's sign. 1900 is not a leap year, while 2000 and 1600 are, and years stop at 9999.
// Because of the 16-bit arguments, -1 becomes 65535 and is rejected. Month 1 + 65536 wraps to 1
// and gives 2021-01-01, day 44197.
INSTANTIATE_TEST_SUITE_P(
    Table, OleDateFromFields,
    ::testing::Values(FromFieldsCase{{1899, 12, 30, 0, 0, 0}, true, 0.0},
                      FromFieldsCase{{1900, 1, 1, 0, 0, 0}, true, 2.0},
                      FromFieldsCase{{1899, 12, 29, 6, 0, 0}, true, -1.25},
                      FromFieldsCase{{1900, 1, 3, 6, 0, 0}, true, 4.25},
                      FromFieldsCase{{1899, 12, 29, 23, 59, 59}, true, -1 - 86399 * kSecond},
                      FromFieldsCase{{100, 1, 1, 0, 0, 0}, true, -657434},
                      FromFieldsCase{{9999, 12, 31, 0, 0, 0}, true, 2958465},
                      FromFieldsCase{{2020, 2, 29, 0, 0, 0}, true, 43890},
                      FromFieldsCase{{2000, 2, 29, 12, 0, 0}, true, 36585.5},
                      FromFieldsCase{{1600, 2, 29, 0, 0, 0}, true, -109512},
                      FromFieldsCase{{2021, 2, 29, 0, 0, 0}, false, 0},
                      FromFieldsCase{{1900, 2, 29, 0, 0, 0}, false, 0},
                      FromFieldsCase{{2021, 4, 31, 0, 0, 0}, false, 0},
                      FromFieldsCase{{2021, 0, 1, 0, 0, 0}, false, 0},
                      FromFieldsCase{{2021, 13, 1, 0, 0, 0}, false, 0},
                      FromFieldsCase{{2021, 1, 0, 0, 0, 0}, false, 0},
                      FromFieldsCase{{2021, 1, 32, 0, 0, 0}, false, 0},
                      FromFieldsCase{{2021, 1, 1, 24, 0, 0}, false, 0},
                      FromFieldsCase{{2021, 1, 1, 0, 60, 0}, false, 0},
                      FromFieldsCase{{2021, 1, 1, 0, 0, 60}, false, 0},
                      FromFieldsCase{{10000, 1, 1, 0, 0, 0}, false, 0},
                      // Arguments are taken as unsigned 16-bit values.
                      FromFieldsCase{{-1, 1, 1, 0, 0, 0}, false, 0},
                      FromFieldsCase{{2021, -1, 1, 0, 0, 0}, false, 0},
                      FromFieldsCase{{2021, 1 + 65536, 1, 0, 0, 0}, true, 44197}));

// ---- date to fields -------------------------------------------------------

struct BreakDownCase {
  double date;
  Fields fields;
  int dayOfWeek, dayOfYear;
};

class OleDateBreakDown : public ::testing::TestWithParam<BreakDownCase> {};

// GetDayOfWeek counts 1 for Sunday to 7 for Saturday, while SYSTEMTIME's wDayOfWeek counts from 0,
// hence the minus one. Milliseconds are 0 because the fields are rounded to the second.
TEST_P(OleDateBreakDown, GivesTheCalendarFields) {
  const BreakDownCase& c = GetParam();
  COleDateTime date(c.date);
  EXPECT_EQ(c.fields.year, date.GetYear());
  EXPECT_EQ(c.fields.month, date.GetMonth());
  EXPECT_EQ(c.fields.day, date.GetDay());
  EXPECT_EQ(c.fields.hour, date.GetHour());
  EXPECT_EQ(c.fields.minute, date.GetMinute());
  EXPECT_EQ(c.fields.second, date.GetSecond());
  EXPECT_EQ(c.dayOfWeek, date.GetDayOfWeek());
  EXPECT_EQ(c.dayOfYear, date.GetDayOfYear());

  SYSTEMTIME st;
  ASSERT_TRUE(date.GetAsSystemTime(st));
  EXPECT_EQ(c.fields.year, st.wYear);
  EXPECT_EQ(c.fields.day, st.wDay);
  EXPECT_EQ(c.fields.second, st.wSecond);
  EXPECT_EQ(c.dayOfWeek - 1, st.wDayOfWeek);
  EXPECT_EQ(0, st.wMilliseconds);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OleDateBreakDown,
    ::testing::Values(BreakDownCase{0.0, {1899, 12, 30, 0, 0, 0}, 7, 364},
                      BreakDownCase{2.0, {1900, 1, 1, 0, 0, 0}, 2, 1},
                      BreakDownCase{-1.25, {1899, 12, 29, 6, 0, 0}, 6, 363},
                      BreakDownCase{-1.75, {1899, 12, 29, 18, 0, 0}, 6, 363},
                      BreakDownCase{4.25, {1900, 1, 3, 6, 0, 0}, 4, 3},
                      BreakDownCase{-657434, {100, 1, 1, 0, 0, 0}, 6, 1},
                      BreakDownCase{2958465, {9999, 12, 31, 0, 0, 0}, 6, 365},
                      BreakDownCase{43890, {2020, 2, 29, 0, 0, 0}, 7, 60},
                      BreakDownCase{36891, {2000, 12, 31, 0, 0, 0}, 1, 366},
                      BreakDownCase{61, {1900, 3, 1, 0, 0, 0}, 5, 60},
                      BreakDownCase{36586, {2000, 3, 1, 0, 0, 0}, 4, 61},
                      BreakDownCase{73109, {2100, 2, 28, 0, 0, 0}, 1, 59},
                      BreakDownCase{73110, {2100, 3, 1, 0, 0, 0}, 2, 60},
                      BreakDownCase{-109512, {1600, 2, 29, 0, 0, 0}, 3, 60},
                      // Rounded to the nearest second, also across midnight.
                      BreakDownCase{1.0 - 0.49999 * kSecond, {1899, 12, 31, 0, 0, 0}, 1, 365},
                      BreakDownCase{1.0 - 0.50001 * kSecond, {1899, 12, 30, 23, 59, 59}, 7, 364},
                      BreakDownCase{-1 - (86399.5 + 0.49) * kSecond, {1899, 12, 30, 0, 0, 0}, 7, 364},
                      BreakDownCase{-(1.0 - 0.3 * kSecond), {1899, 12, 31, 0, 0, 0}, 1, 365}));

// The end days count only at midnight. So -657434.25, which is 06:00 on 100-01-01, falls outside,
// as does one second after 2958465. NaN and infinity fall outside too. All of them become invalid
// after CheckRange.
TEST(OleDateBreakDown, OneDayOutsideEitherEndHasNoFields) {
  for (double date : {-657435.0, 2958466.0, -657434.25, 2958465 + kSecond, double(NAN), double(INFINITY)}) {
    SCOPED_TRACE(date);
    COleDateTime value(date);
    for (int field : {value.GetYear(), value.GetMonth(), value.GetDay(), value.GetHour(), value.GetMinute(),
                      value.GetSecond(), value.GetDayOfWeek(), value.GetDayOfYear()}) {
      EXPECT_EQ(-1, field);
    }
    EXPECT_EQ(CString(), value.Format());
    SYSTEMTIME st;
    EXPECT_FALSE(value.GetAsSystemTime(st));
    value.CheckRange();
    EXPECT_EQ(COleDateTime::invalid, value.m_status);
  }
}

// An in-range value still gives -1 fields and empty text once its status is invalid or null.
TEST(OleDateBreakDown, NotValidHasNoFields) {
  for (int status : {COleDateTime::invalid, COleDateTime::null}) {
    COleDateTime date(4.25);
    date.m_status = status;
    EXPECT_EQ(-1, date.GetYear());
    EXPECT_EQ(-1, date.GetDayOfWeek());
    EXPECT_EQ(CString(), date.Format());
    SYSTEMTIME st;
    EXPECT_FALSE(date.GetAsSystemTime(st));
  }
}

// Every day of the valid range, each at its own time of day: fields to date
// and back agree, and the day numbers and days of the week run on by one.
TEST(OleDateSweep, EveryDayFromTheMinimumToTheMaximumRoundTrips) {
  static const int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Starts at the day number of 100-01-01 and rises by one for each calendar day.
  long dayNumber = -657434;
  int dayOfWeek = 6;  // 0100-01-01 was a Friday
  int failures = 0;
  // Reports only the first 10 failures so that a systematic error does not flood the output, while
  // failures still counts them all.
  auto fail = [&](const char* what, int y, int m, int d) {
    if (++failures <= 10) ADD_FAILURE() << what << " at " << y << "-" << m << "-" << d;
  };
  for (int year = 100; year <= 9999; ++year) {
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    int dayOfYear = 0;
    for (int month = 1; month <= 12; ++month) {
      int days = kDaysInMonth[month - 1] + (leap && month == 2 ? 1 : 0);
      // dayOfWeek % 7 + 1 cycles through 1 to 7, turning Saturday 7 into Sunday 1.
      for (int day = 1; day <= days; ++day, ++dayNumber, dayOfWeek = dayOfWeek % 7 + 1) {
        ++dayOfYear;
        // The two end days are in range only at midnight.
        long secondOfDay = (dayNumber == -657434 || dayNumber == 2958465) ? 0 : (dayNumber * 7919 % 86400 + 86400) % 86400;
        // secondOfDay varies the time by 7919 seconds a day. The + 86400 and the second % turn
        // negative remainders of negative day numbers into 0 to 86399. For example, day -1 gives
        // -7919 + 86400 = 78481, which is 21:48:01.
        int hour = int(secondOfDay / 3600), minute = int(secondOfDay / 60 % 60), second = int(secondOfDay % 60);
        COleDateTime date;
        if (date.SetDateTime(year, month, day, hour, minute, second) != 0) fail("rejected", year, month, day);
        if (std::trunc(date.m_dt) != dayNumber) fail("day number", year, month, day);
        // The fraction is compared by its magnitude because negative day numbers store the time as
        // a negative fraction.
        if (std::fabs(std::fabs(date.m_dt - std::trunc(date.m_dt)) * 86400 - secondOfDay) > 1e-3) fail("time", year, month, day);
        SYSTEMTIME st;
        if (!date.GetAsSystemTime(st) || st.wYear != year || st.wMonth != month || st.wDay != day ||
            st.wHour != hour || st.wMinute != minute || st.wSecond != second || st.wDayOfWeek != dayOfWeek - 1 ||
            date.GetDayOfYear() != dayOfYear) {
          fail("fields", year, month, day);
        }
      }
    }
  }
  // Ending one past 2958465 shows that the loop walked exactly the days from -657434 to 2958465.
  EXPECT_EQ(2958466, dayNumber);
  EXPECT_EQ(0, failures);
}

// ---- arithmetic and order -------------------------------------------------

struct ArithmeticCase {
  double date;
  int dateStatus;
  double span;
  int spanStatus;
  bool add;
  double result;
  int resultStatus;
};

class OleDateArithmetic : public ::testing::TestWithParam<ArithmeticCase> {};

// Sums and differences work on the linear time line, not on the stored number. -1.25 stands for
// -0.75 there, and adding 1.0 gives 0.25. Likewise, 0.25 minus 0.5 is -0.25, which is stored as
// day -1 plus 0.75, that is -1.75.
TEST_P(OleDateArithmetic, MovesOnTheLinearForm) {
  const ArithmeticCase& c = GetParam();
  COleDateTime date(c.date);
  date.m_status = c.dateStatus;
  COleDateTimeSpan span(c.span);
  span.m_status = c.spanStatus;
  COleDateTime result = c.add ? date + span : date - span;
  EXPECT_EQ(c.resultStatus, result.m_status);
  if (c.resultStatus == COleDateTime::valid) {
    EXPECT_NEAR(c.result, result.m_dt, 1e-9);
  }
}

// Results past either end of the date range are invalid. Null outranks invalid, whichever operand
// carries it.
constexpr int V = COleDateTime::valid, I = COleDateTime::invalid, N = COleDateTime::null;

INSTANTIATE_TEST_SUITE_P(Table, OleDateArithmetic,
                         ::testing::Values(ArithmeticCase{0.25, V, 0.5, V, false, -1.75, V},
                                           ArithmeticCase{-1.25, V, 1.0, V, true, 0.25, V},
                                           ArithmeticCase{-1.25, V, 0.5, V, true, -1.75, V},
                                           ArithmeticCase{-2.5, V, 2.0, V, true, 0.5, V},
                                           ArithmeticCase{1.5, V, 3.0, V, false, -2.5, V},
                                           ArithmeticCase{-1.75, V, 0.25, V, true, 0.0, V},
                                           ArithmeticCase{43890.25, V, 1.5, V, true, 43891.75, V},
                                           ArithmeticCase{2958465, V, 1.0, V, true, 0, I},
                                           ArithmeticCase{-657434, V, 1.0, V, false, 0, I},
                                           ArithmeticCase{1.0, N, 1.0, V, true, 0, N},
                                           ArithmeticCase{1.0, V, 1.0, I, true, 0, I},
                                           ArithmeticCase{1.0, I, 1.0, V, false, 0, I},
                                           ArithmeticCase{1.0, I, 1.0, N, true, 0, N},
                                           ArithmeticCase{1.0, N, 1.0, I, false, 0, N}));

// 0.25 - (-1.25) is 0.25 - (-0.75) on the linear line, which is 1.0 day. The difference is not
// range-checked, so 2e7 days stays valid.
TEST(OleDateDifference, IsTheDifferenceOfTheLinearForms) {
  struct Case {
    double a;
    int aStatus;
    double b;
    int bStatus;
    double days;
    int status;
  } cases[] = {
      {0.25, V, -1.25, V, 1.0, V}, {-1.75, V, 0.25, V, -0.5, V}, {-1.25, V, -1.75, V, -0.5, V},
      {1e7, V, -1e7, V, 2e7, V},  // no range test
      {1.0, N, 2.0, I, 0, N},      {1.0, V, 2.0, I, 0, I},
  };
  for (const Case& c : cases) {
    COleDateTime a(c.a), b(c.b);
    a.m_status = c.aStatus;
    b.m_status = c.bStatus;
    COleDateTimeSpan span = a - b;
    EXPECT_EQ(c.status, span.m_status) << c.a << " - " << c.b;
    if (c.status == V) {
      EXPECT_NEAR(c.days, span.m_span, 1e-9) << c.a << " - " << c.b;
    }
  }
}

// -1.25 (linear -0.75) comes before -1.75 (linear -0.25) even though its raw number is larger. The
// status plays no part, so an invalid date still compares by value.
TEST(OleDateOrder, FollowsTheLinearFormAndIgnoresTheStatus) {
  COleDateTime morning(-1.25), evening(-1.75), next(0.25);
  EXPECT_TRUE(morning < evening);
  EXPECT_TRUE(evening > morning);
  EXPECT_TRUE(evening < next);
  EXPECT_TRUE(morning <= COleDateTime(-1.25));
  EXPECT_TRUE(morning >= COleDateTime(-1.25));
  EXPECT_FALSE(evening <= morning);
  COleDateTime invalid(5.0);
  invalid.m_status = COleDateTime::invalid;
  EXPECT_TRUE(invalid > next);
}

// ---- text -----------------------------------------------------------------

struct ParseCase {
  const char* text;
  bool accepted;
  double date;
};

class OleDateParse : public ::testing::TestWithParam<ParseCase> {};

// ParseDateTime returns TRUE or FALSE and sets the status to match, and the value is checked only
// on success.
TEST_P(OleDateParse, ReadsNumbersAndSeparators) {
  const ParseCase& c = GetParam();
  COleDateTime date(9.0);
  EXPECT_EQ(c.accepted ? TRUE : FALSE, date.ParseDateTime(c.text));
  EXPECT_EQ(c.accepted ? COleDateTime::valid : COleDateTime::invalid, date.m_status);
  if (c.accepted) {
    EXPECT_NEAR(c.date, date.m_dt, 1e-9);
  }
}

// Dates may use '-' or '/', times ':' or '.', seconds are optional, and surrounding blanks are
// skipped. A bad month or day, a missing day, empty text, words, an overlong year and a null
// pointer are all rejected.
INSTANTIATE_TEST_SUITE_P(Table, OleDateParse,
                         ::testing::Values(ParseCase{"1900-01-03 06:00:00", true, 4.25},
                                           ParseCase{"1900-01-03", true, 4.0},
                                           ParseCase{"  1900/01/03\t06.00.00  ", true, 4.25},
                                           ParseCase{"1899-12-29 18:00:00", true, -1.75},
                                           ParseCase{"2020-02-29 23:59:59", true, 43890 + 86399 * kSecond},
                                           ParseCase{"1900-01-03 06:00", true, 4.25},
                                           // The time stops at the T: midnight.
                                           ParseCase{"1900-01-03T06:00:00", true, 4.0},
                                           ParseCase{"1900-13-03", false, 0},
                                           ParseCase{"2021-02-29", false, 0},
                                           ParseCase{"1900-01", false, 0},
                                           ParseCase{"", false, 0},
                                           ParseCase{"tomorrow", false, 0},
                                           ParseCase{"99999999999999-01-01", false, 0},
                                           ParseCase{nullptr, false, 0}));

// The default format is year-month-day hours:minutes:seconds, and a custom format goes to
// strftime. There %w gives Monday as 1, counting from Sunday 0, and %j gives 001. A 200-character
// output and a null format both give an empty string.
TEST(OleDateFormat, StrftimeOverTheBrokenDownDate) {
  COleDateTime date(2.0 + 0.75 + 5 * kSecond);
  EXPECT_EQ(CString("1900-01-01 18:00:05"), date.Format());
  EXPECT_EQ(CString("Monday Mon 1 001 January"), date.Format("%A %a %w %j %B"));
  EXPECT_EQ(CString("1899-12-29 06:00:00"), COleDateTime(-1.25).Format());
  EXPECT_EQ(CString(), date.Format(std::string(200, 'x').c_str()));
  EXPECT_EQ(CString(), date.Format(nullptr));
}

// ---- local time -----------------------------------------------------------

class OleDateLocalTime : public ::testing::Test {
 protected:
  // A POSIX TZ rule: one hour ahead of UTC, two in summer between the last Sundays of March and
  // October. tzset makes the C library use it, so results do not depend on the machine's zone.
  void SetUp() override {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  // GetCurrentTime in the test below reads the time set through FakeClock::SetRealtime, not the
  // real clock.
  FakeClock clock;
};

TEST_F(OleDateLocalTime, TimeTIsTakenInTheLocalZone) {
  // time_t 0 is 1970-01-01 00:00 UTC, which is 01:00 in winter. 1625142896 is 2021-07-01 12:34:56
  // UTC, which is 14:34:56 in summer. LLONG_MAX cannot be converted and gives an invalid date.
  COleDateTime winter((time_t)0), summer((time_t)1625142896);
  EXPECT_EQ(CString("1970-01-01 01:00:00"), winter.Format());
  EXPECT_EQ(CString("2021-07-01 14:34:56"), summer.Format());
  COleDateTime beyond((time_t)LLONG_MAX);
  EXPECT_EQ(COleDateTime::invalid, beyond.m_status);
}

TEST_F(OleDateLocalTime, CurrentTimeInWholeSeconds) {
  // The clock stands 0.999 seconds past :56. GetCurrentTime drops the fraction rather than
  // rounding it, so the result shows :56, not :57, and equals the same time built from fields.
  FakeClock::SetRealtime(1625142896, 999000000);
  COleDateTime now = COleDateTime::GetCurrentTime();
  EXPECT_EQ(COleDateTime::valid, now.m_status);
  EXPECT_EQ(CString("2021-07-01 14:34:56"), now.Format());
  COleDateTime expected(2021, 7, 1, 14, 34, 56);
  EXPECT_DOUBLE_EQ(expected.m_dt, now.m_dt);
}

}  // namespace
