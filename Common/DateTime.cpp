/*
 * Extends COleDateTime with a millisecond field, kept apart from the OLE date. Constructors and
 * assignments set that field from their source, or from the wall clock when the source has none or
 * gives an out-of-range value. Arithmetic on spans goes through WithDate, so the milliseconds
 * carry across. Millisecond moves carry into whole seconds before a span is applied. Comparisons
 * round each date to whole days and seconds, then compare milliseconds. Conversions to FILETIME,
 * SYSTEMTIME and tick counts keep whole seconds, except the tick count, which adds the
 * milliseconds.
 */
#include "Common/DateTime.h"

#include <climits>
#include <cmath>

#include "CommonL/CString.h"
#include "CommonL/Clock.h"
#include "CommonL/FileTime.h"

namespace {

constexpr long kMillisPerSecond = 1000;
constexpr long kMillisPerMinute = 60 * kMillisPerSecond;
constexpr long kMillisPerHour = 60 * kMillisPerMinute;
// 86,400,000 milliseconds in a day.
constexpr long kMillisPerDay = 24 * kMillisPerHour;
// 1601-01-01 00:00:00 UTC in Unix seconds: the first second a FILETIME holds.
constexpr time_t kFirstFileTimeSecond = -time_t(kFileTimeUnixEpoch / 10000000);

// For example, 123,456,789 ns gives millisecond 123.
int MillisecondOf(const struct timespec& now) { return int(now.tv_nsec / 1000000); }

int CurrentMillisecond() { return MillisecondOf(CurrentWallClock()); }

// For example, 0 and 999 are kept, while -1 and 1000 become the current millisecond.
int ValidOrCurrentMillisecond(int ms) { return ms >= 0 && ms <= 999 ? ms : CurrentMillisecond(); }

// A NaN on either side compares as 0.
int ThreeWay(double a, double b) { return a > b ? 1 : (a < b ? -1 : 0); }

}  // namespace

CDateTime::CDateTime(const COleDateTime& date, int ms) : COleDateTime(date) {
  m_millisecond = ValidOrCurrentMillisecond(ms);
}

// Both constructors go through the assignment operators, so the millisecond rules are kept in one
// place.
CDateTime::CDateTime(double date) { *this = date; }

CDateTime::CDateTime(long units) { *this = units; }

CDateTime::CDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  SetDateTime(year, month, day, hour, minute, second, ms);
}

CDateTime::CDateTime(const char* text, unsigned, unsigned) {
  // m_millisecond keeps its default 0 whether or not the parse succeeds.
  if (!COleDateTime::ParseDateTime(text)) m_dt = 0.0;
}

CDateTime::CDateTime(const FILETIME& fileTime) {
  // The sub-second part of the FILETIME is dropped here; the current millisecond stands in for it
  // below.
  time_t seconds = FileTimeToEpoch(fileTime);
  struct tm utc;
  if (gmtime_r(&seconds, &utc)) {
    COleDateTime::SetDateTime(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  } else {
    // The date fields are left as they were; only the status changes.
    m_status = invalid;
  }
  m_millisecond = CurrentMillisecond();
}

CDateTime::CDateTime(const SYSTEMTIME& systemTime) {
  // wMilliseconds is not read; the current millisecond is used.
  COleDateTime::SetDateTime(systemTime.wYear, systemTime.wMonth, systemTime.wDay, systemTime.wHour,
                            systemTime.wMinute, systemTime.wSecond);
  m_millisecond = CurrentMillisecond();
}

CDateTime& CDateTime::operator=(double date) {
  COleDateTime::operator=(date);
  // A plain date carries no milliseconds, so the field is 0.
  m_millisecond = 0;
  return *this;
}

CDateTime& CDateTime::operator=(long units) {
  COleDateTime::operator=(time_t(units / 10000000));
  // For example, units 12,345,678,901 give 1234 seconds and millisecond 1,234,567 % 1000 = 567.
  m_millisecond = int(units / 10000 % 1000);
  return *this;
}

int CDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
  // The millisecond is set even when the date itself is rejected.
  m_millisecond = ValidOrCurrentMillisecond(ms);
  return COleDateTime::SetDateTime(year, month, day, hour, minute, second);
}

// 1899-12-30 is OLE date 0, so only the time of day remains.
int CDateTime::SetTime(int hour, int minute, int second, int ms) { return SetDateTime(1899, 12, 30, hour, minute, second, ms); }

BOOL CDateTime::ParseDateTime(const char* text, unsigned, unsigned) { return COleDateTime::ParseDateTime(text); }

void CDateTime::GetCurrentTime() {
  // One reading for both parts, so that they cannot straddle a second.
  struct timespec now = CurrentWallClock();
  COleDateTime::operator=(time_t(now.tv_sec));
  m_millisecond = MillisecondOf(now);
}

void CDateTime::GetCurrentTimeUTC() {
  struct timespec now = CurrentWallClock();
  struct tm utc;
  if (gmtime_r(&now.tv_sec, &utc)) {
    COleDateTime::SetDateTime(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  } else {
    m_status = invalid;
  }
  m_millisecond = MillisecondOf(now);
}

CDateTime CDateTime::WithDate(const COleDateTime& date) const {
  // The millisecond comes from this object; the date and status come from date.
  CDateTime result(*this);
  result.m_dt = date.m_dt;
  result.m_status = date.m_status;
  return result;
}

// The base operator returns a COleDateTime without milliseconds; WithDate puts this object's
// milliseconds back.
CDateTime CDateTime::operator+(const COleDateTimeSpan& span) const { return WithDate(COleDateTime::operator+(span)); }

CDateTime CDateTime::operator-(const COleDateTimeSpan& span) const { return WithDate(COleDateTime::operator-(span)); }

CDateTime& CDateTime::operator+=(const COleDateTimeSpan& span) { return *this = *this + span; }

CDateTime& CDateTime::operator-=(const COleDateTimeSpan& span) { return *this = *this - span; }

COleDateTimeSpan CDateTime::operator-(const CDateTime& other) const { return COleDateTime::operator-(other); }

// Worked example: millisecond 800 moved forward by 450 gives 1250, which is over 999. The count
// becomes 1450, so the span is 1 s and the millisecond is 250. Moving millisecond 200 back by 450
// gives -250; the count becomes 1450 and the millisecond 750, one second earlier.
CDateTime CDateTime::MovedBy(long ms, bool forward, bool wholeSecondSpan) const {
  // A negative count moves the other way; unsigned, so that the magnitude of
  // the most negative count is exact.
  unsigned long count = ms >= 0 ? (unsigned long)ms : 0ul - (unsigned long)ms;
  if (ms < 0) forward = !forward;
  long below = long(count % kMillisPerSecond);
  long millisecond = forward ? m_millisecond + below : m_millisecond - below;
  if (forward ? millisecond > 999 : millisecond < 0) {
    count += kMillisPerSecond;
    millisecond += forward ? -kMillisPerSecond : kMillisPerSecond;
  }
  // The int overloads use a single span of seconds. The long ones split the count into days,
  // hours, minutes and seconds, so each field fits an int: 90,061,000 ms is 1 day, 1 h, 1 min and
  // 1 s.
  COleDateTimeSpan span = wholeSecondSpan
                              ? COleDateTimeSpan(0, 0, 0, int(count / kMillisPerSecond))
                              : COleDateTimeSpan(long(count / kMillisPerDay), int(count / kMillisPerHour % 24),
                                                 int(count / kMillisPerMinute % 60), int(count / kMillisPerSecond % 60));
  CDateTime result = forward ? *this + span : *this - span;
  result.m_millisecond = int(millisecond);
  return result;
}

CDateTime CDateTime::operator+(long ms) const { return MovedBy(ms, true, false); }

CDateTime CDateTime::operator-(long ms) const { return MovedBy(ms, false, false); }

CDateTime CDateTime::operator+(int ms) const { return MovedBy(ms, true, true); }

CDateTime CDateTime::operator-(int ms) const { return MovedBy(ms, false, true); }

void CDateTime::SetMillis() { m_millisecond = CurrentMillisecond(); }

long CDateTime::GetAbsoluteTime() {
  struct timespec now = CurrentWallClock();
  // These are 100-ns units since 1970; anything below a microsecond is lost. For example, tv_nsec
  // 123,456,789 adds 1,234,560 units.
  return long(now.tv_sec) * 10000000 + long(now.tv_nsec / 1000) * 10;
}

int CDateTime::CompareDates(double a, double b) {
  // fabs keeps the time fraction positive for negative dates: -1.25 has day -1 and 0.25 × 86400 =
  // 21600 seconds. The +0.5 rounds to the nearest second.
  double daysA = std::trunc(a), daysB = std::trunc(b);
  if (daysA != daysB) return ThreeWay(daysA, daysB);
  return ThreeWay(std::trunc(std::fabs(a - daysA) * 86400 + 0.5), std::trunc(std::fabs(b - daysB) * 86400 + 0.5));
}

int CDateTime::Compare(const CDateTime& other) const {
  int dates = CompareDates(m_dt, other.m_dt);
  if (dates != 0) return dates;
  // Milliseconds decide only within the same whole second; the status is never compared.
  return ThreeWay(m_millisecond, other.m_millisecond);
}

bool CDateTime::operator==(const CDateTime& other) const { return Compare(other) == 0; }
bool CDateTime::operator!=(const CDateTime& other) const { return Compare(other) != 0; }
bool CDateTime::operator<(const CDateTime& other) const { return Compare(other) < 0; }
bool CDateTime::operator>(const CDateTime& other) const { return Compare(other) > 0; }
bool CDateTime::operator<=(const CDateTime& other) const { return Compare(other) <= 0; }
bool CDateTime::operator>=(const CDateTime& other) const { return Compare(other) >= 0; }

void CDateTime::Reset() {
  m_dt = 0.0;
  // The status is left as it was.
  m_millisecond = 0;
}

// A date within the same second as 0.0 with millisecond 0 counts as empty, whatever its status.
BOOL CDateTime::IsEmpty() const { return CompareDates(m_dt, 0.0) == 0 && m_millisecond == 0; }

CString CDateTime::FormatGeneric() const { return Format(); }

unsigned CDateTime::GetRelativeTickCount() const {
  // Unsigned throughout: the last days of a month pass INT_MAX milliseconds.
  unsigned seconds = unsigned(GetDay()) * 86400u + unsigned(GetHour()) * 3600u + unsigned(GetMinute()) * 60u +
                     unsigned(GetSecond());
  // Day 31 at 23:59:59.999 gives 2,764,799,999.
  return seconds * 1000u + unsigned(m_millisecond);
}

BOOL CDateTime::GetAsFileTime(FILETIME& out) const {
  struct tm fields;
  if (!_AfxTmFromOleDate(m_dt, fields)) return FALSE;
  struct tm standard = OleTmToStandardTm(fields);
  // timegm reads the fields as UTC.
  time_t seconds = timegm(&standard);
  // A FILETIME cannot hold an earlier date; it would wrap to a far future one.
  if (seconds < kFirstFileTimeSecond) return FALSE;
  // The millisecond field is not added; the FILETIME holds whole seconds.
  MillisecondsToFileTime((long long)seconds * 1000, &out);
  return TRUE;
}

BOOL CDateTime::GetAsSystemTime(SYSTEMTIME& out) const {
  // Only the range counts here, not the status.
  return COleDateTime(m_dt).GetAsSystemTime(out);
}

// Dates far outside the calendar (an infinity, or some 1e11 days apart) have a
// difference no long can hold: it saturates at +-LONG_MAX, so that negating it
// stays defined; a NaN date has none and gives 0.
long CDateTime::DifferenceInMillis(const CDateTime& other, int absolute) const {
  // Both dates go through OleDateToLinear before they are subtracted; the day difference times
  // 86400 gives seconds.
  double seconds = (OleDateToLinear(m_dt) - OleDateToLinear(other.m_dt)) * 86400;
  if (std::isnan(seconds)) return 0;
  // Seconds are rounded and then the millisecond fields are added: 2 s apart with 100 ms and 900
  // ms gives 2000 − 800 = 1200.
  double millis = std::round(seconds) * 1000 + (m_millisecond - other.m_millisecond);
  const double limit = double(LONG_MAX);  // 2^63: the first value beyond the range
  long difference = millis >= limit ? LONG_MAX : millis <= -limit ? -LONG_MAX : long(millis);
  // Negating is defined, because saturation stops at -LONG_MAX and never reaches LONG_MIN.
  return absolute && difference < 0 ? -difference : difference;
}
