// A difference of OLE dates in (linear, signed) days, with the date status codes.
#pragma once

class COleDateTimeSpan {
 public:
  enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };

  COleDateTimeSpan() = default;
  explicit COleDateTimeSpan(double days) { *this = days; }
  COleDateTimeSpan(long days, int hours, int minutes, int seconds) { SetDateTimeSpan(days, hours, minutes, seconds); }

  COleDateTimeSpan& operator=(double days);
  void SetDateTimeSpan(long days, int hours, int minutes, int seconds);
  void CheckRange();

  // Null wins over invalid; a result beyond the range is invalid.
  COleDateTimeSpan operator+(const COleDateTimeSpan& other) const;
  COleDateTimeSpan operator-(const COleDateTimeSpan& other) const;

  // The time of day the fraction stands for, rounded to the nearest second.
  long GetHours() const;
  long GetMinutes() const;
  long GetSeconds() const;

  double m_span = 0.0;
  int m_status = valid;
};

constexpr double kOleMaxSpan = 3615897;

// The status of a result of two date or span operands: null wins over
// invalid, and both over valid (the codes are shared by dates and spans).
inline int CombineDateStatus(int a, int b) {
  if (a == COleDateTimeSpan::null || b == COleDateTimeSpan::null) return COleDateTimeSpan::null;
  if (a == COleDateTimeSpan::invalid || b == COleDateTimeSpan::invalid) return COleDateTimeSpan::invalid;
  return COleDateTimeSpan::valid;
}
