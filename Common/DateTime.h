// An OLE date with milliseconds: the time in which device events, counter rows
// and alarm requests travel. Equality and order use the whole second of the
// date and then the milliseconds; the status takes no part.
#pragma once

#include "CommonL/OleDateTime.h"
#include "CommonL/WinTypes.h"

class CDateTime : public COleDateTime {
 public:
  // 1899-12-30 00:00:00.000, valid: the empty value.
  CDateTime() = default;
  // Below, a millisecond outside 0-999 is replaced by the current one.
  CDateTime(const COleDateTime& date, int ms);
  explicit CDateTime(double date);
  // units: 100-ns intervals since 1970-01-01 UTC (as GetAbsoluteTime gives).
  explicit CDateTime(long units);
  CDateTime(int year, int month, int day, int hour, int minute, int second, int ms);
  // Date 0.0 and invalid when the text is not a date; ms 0 either way.
  explicit CDateTime(const char* text, unsigned flags = 0, unsigned locale = 0);
  // These two take the current millisecond.
  explicit CDateTime(const FILETIME& fileTime);
  explicit CDateTime(const SYSTEMTIME& systemTime);

  CDateTime& operator=(double date);
  CDateTime& operator=(long units);

  int SetDateTime(int year, int month, int day, int hour, int minute, int second, int ms);
  // The time of day on 1899-12-30.
  int SetTime(int hour, int minute, int second, int ms);
  // The milliseconds are kept; the flags are not used.
  BOOL ParseDateTime(const char* text, unsigned flags = 0, unsigned locale = 0);
  void GetCurrentTime();
  void GetCurrentTimeUTC();

  // The milliseconds are kept.
  CDateTime operator+(const COleDateTimeSpan& span) const;
  CDateTime operator-(const COleDateTimeSpan& span) const;
  CDateTime& operator+=(const COleDateTimeSpan& span);
  CDateTime& operator-=(const COleDateTimeSpan& span);
  // The milliseconds are ignored.
  COleDateTimeSpan operator-(const CDateTime& other) const;
  // Moves by whole milliseconds, carrying into the seconds.
  CDateTime operator+(long ms) const;
  CDateTime operator-(long ms) const;
  CDateTime operator+(int ms) const;
  CDateTime operator-(int ms) const;

  int GetMillisecond() const { return m_millisecond; }
  void SetMillisecond(int ms) { m_millisecond = ms; }
  void SetMillis();

  static long GetAbsoluteTime();
  // 1, 0 or -1 by whole days, then by whole seconds of the time of day.
  static int CompareDates(double a, double b);

  bool operator==(const CDateTime& other) const;
  bool operator!=(const CDateTime& other) const;
  bool operator<(const CDateTime& other) const;
  bool operator>(const CDateTime& other) const;
  bool operator<=(const CDateTime& other) const;
  bool operator>=(const CDateTime& other) const;

  void Reset();
  BOOL IsEmpty() const;
  CString FormatGeneric() const;
  // Milliseconds since the start of the month (day of month counted from 1).
  unsigned GetRelativeTickCount() const;
  // Whole seconds; FALSE outside the valid range or before 1601.
  BOOL GetAsFileTime(FILETIME& out) const;
  // FALSE outside the valid range.
  BOOL GetAsSystemTime(SYSTEMTIME& out) const;
  // this - other in milliseconds; its magnitude when absolute is non-zero.
  long DifferenceInMillis(const CDateTime& other, int absolute) const;

 private:
  // Compares dates, then milliseconds.
  int Compare(const CDateTime& other) const;
  CDateTime MovedBy(long ms, bool forward, bool wholeSecondSpan) const;
  CDateTime WithDate(const COleDateTime& date) const;

  int m_millisecond = 0;
};
