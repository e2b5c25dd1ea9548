/*
 * Checks COleDateTimeSpan, a length of time held as fractional days in m_span with a status in
 * m_status. GetHours, GetMinutes and GetSeconds give the time-of-day part rounded to the second,
 * not totals, so 1 day 12 hours gives 12 hours. Sums and differences combine statuses, with null
 * outranking invalid and invalid outranking valid. Results beyond ±3615897 days become invalid,
 * the same bound CheckRange applies.
 */
#include "CommonL/OleDateTimeSpan.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

// Shorthands for the three span statuses used in the tables below.
constexpr int V = COleDateTimeSpan::valid, I = COleDateTimeSpan::invalid, N = COleDateTimeSpan::null;

TEST(OleDateTimeSpan, FromDaysHoursMinutesSeconds) {
  COleDateTimeSpan span(1, 12, 30, 15);
  EXPECT_EQ(V, span.m_status);
  EXPECT_DOUBLE_EQ(1.5 + 30 / 1440.0 + 15 / 86400.0, span.m_span);
  EXPECT_EQ(12, span.GetHours());
  EXPECT_EQ(30, span.GetMinutes());
  EXPECT_EQ(15, span.GetSeconds());
}

// 0.99999 days is 86399.136 seconds, which rounds to 86399 and gives 23:59:59. For 1.25 days the
// whole day is dropped, giving 6:00:00.
TEST(OleDateTimeSpan, TimeOfDayParts) {
  struct Case {
    double days;
    long hours, minutes, seconds;
  } cases[] = {
      {0.5, 12, 0, 0},
      {0.99999, 23, 59, 59},
      {1.25, 6, 0, 0},
      {3 + (13 * 3600 + 14 * 60 + 15) / 86400.0, 13, 14, 15},
      {0.0, 0, 0, 0},
      // A full day or hour after rounding wraps to 0.
      {0.9999999, 0, 0, 59},
  };
  for (const Case& c : cases) {
    COleDateTimeSpan span(c.days);
    EXPECT_EQ(c.hours, span.GetHours()) << c.days;
    EXPECT_EQ(c.minutes, span.GetMinutes()) << c.days;
    EXPECT_EQ(c.seconds, span.GetSeconds()) << c.days;
  }
}

// Both statuses are set directly before the operation, and the value is compared only when the
// result is valid. For example, null plus invalid gives null.
TEST(OleDateTimeSpan, SumsAndDifferences) {
  struct Case {
    double a;
    int aStatus;
    double b;
    int bStatus;
    bool add;
    double result;
    int status;
  } cases[] = {
      {1.5, V, 2.25, V, true, 3.75, V},      {1.5, V, 2.25, V, false, -0.75, V},
      {3615897, V, 0.0, V, true, 3615897, V}, {3615897, V, 0.5, V, true, 0, I},
      {-3615897, V, 1.0, V, false, 0, I},    {1.0, N, 1.0, I, true, 0, N},
      {1.0, I, 1.0, V, false, 0, I},         {1.0, V, 1.0, N, false, 0, N},
  };
  for (const Case& c : cases) {
    COleDateTimeSpan a(c.a), b(c.b);
    a.m_status = c.aStatus;
    b.m_status = c.bStatus;
    COleDateTimeSpan result = c.add ? a + b : a - b;
    EXPECT_EQ(c.status, result.m_status) << c.a << (c.add ? " + " : " - ") << c.b;
    if (c.status == V) {
      EXPECT_DOUBLE_EQ(c.result, result.m_span);
    }
  }
}

// NaN fails the range test as well as values past either bound, while -3615897 itself stays valid.
TEST(OleDateTimeSpan, CheckRange) {
  for (double days : {3615897.5, -3615898.0, double(NAN)}) {
    COleDateTimeSpan span(days);
    span.CheckRange();
    EXPECT_EQ(I, span.m_status) << days;
  }
  COleDateTimeSpan edge(-3615897.0);
  edge.CheckRange();
  EXPECT_EQ(V, edge.m_status);
}

// Copying carries the null status along, while assigning a plain double makes the span valid
// again.
TEST(OleDateTimeSpan, AssignmentCarriesValueAndStatus) {
  COleDateTimeSpan source(2.0);
  source.m_status = N;
  COleDateTimeSpan copy;
  copy = source;
  EXPECT_EQ(N, copy.m_status);
  copy = 4.5;
  EXPECT_EQ(V, copy.m_status);
  EXPECT_EQ(4.5, copy.m_span);
}

}  // namespace
