// OLE automation dates: days since 1899-12-30 as a double with a status. For
// negative dates the fraction's magnitude is the time of day (-1.25 is
// 1899-12-29 06:00), so arithmetic and ordering work on the linear form.
#pragma once

#include <time.h>

#include "CommonL/OleDateTimeSpan.h"
#include "CommonL/WinTypes.h"

class CString;

// Days before each month of a common year, and the year's length.
extern const int _afxMonthDays[13];

constexpr double kOleMinDate = -657434;  // 0100-01-01
constexpr double kOleMaxDate = 2958465;  // 9999-12-31
// Half a second in days: breaking a date down rounds to the nearest second.
constexpr double kOleHalfSecond = 1.0 / 172800.0;

// Fields to date; FALSE (out untouched) when a field is out of its range.
BOOL _AfxOleDateFromTm(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, double& out);
// Date to fields in the algorithms' form (full year, month 1-12, day of week
// 1-7 with 1 = Sunday, day of year 1-366); FALSE outside the valid range.
BOOL _AfxTmFromOleDate(double date, struct tm& out);
// The standard (strftime) form of a broken-down date from _AfxTmFromOleDate.
struct tm OleTmToStandardTm(const struct tm& fields);

// The monotonic form of a date, and back.
double OleDateToLinear(double date);
double LinearToOleDate(double linear);
bool IsOleDateInRange(double date);

class COleDateTime {
 public:
  enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

  COleDateTime() = default;
  explicit COleDateTime(double date) { *this = date; }
  explicit COleDateTime(const time_t& t) { *this = t; }
  COleDateTime(int year, int month, int day, int hour, int minute, int second) {
    SetDateTime(year, month, day, hour, minute, second);
  }

  COleDateTime& operator=(double date);
  COleDateTime& operator=(const time_t& t);

  // 0 and valid when the fields make a date, else 1 and invalid (date kept).
  int SetDateTime(int year, int month, int day, int hour, int minute, int second);
  BOOL ParseDateTime(const char* text);
  static COleDateTime GetCurrentTime();
  void CheckRange();

  // -1 when the status is not valid or the date is out of range.
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 = Sunday
  int GetDayOfYear() const;
  BOOL GetAsSystemTime(SYSTEMTIME& out) const;

  // Empty unless valid and in range.
  CString Format(const char* fmt) const;
  CString Format() const;

  // Order of the linear forms; the status is not looked at.
  bool operator<(const COleDateTime& other) const;
  bool operator>(const COleDateTime& other) const;
  bool operator<=(const COleDateTime& other) const;
  bool operator>=(const COleDateTime& other) const;

  COleDateTime operator+(const COleDateTimeSpan& span) const;
  COleDateTime operator-(const COleDateTimeSpan& span) const;
  COleDateTimeSpan operator-(const COleDateTime& other) const;

  double m_dt = 0.0;
  int m_status = valid;

 private:
  // The broken-down date, or false when it has none to give.
  bool BrokenDown(struct tm& out) const;
  int Field(int tm::*field) const;
};
