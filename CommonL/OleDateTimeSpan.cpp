/*
 * Implements span arithmetic and the breakdown of a span's fraction into hours, minutes and
 * seconds. Sums and differences go through Combine, which settles the status from both operands
 * first and only then stores and range-checks the new day count.
 */
#include "CommonL/OleDateTimeSpan.h"

#include <cmath>

#include "CommonL/OleDateTime.h"

namespace {

// A result that is not valid keeps the default m_span of 0, so the days of an invalid or null
// operand never reach it.
COleDateTimeSpan Combine(const COleDateTimeSpan& a, const COleDateTimeSpan& b, double days) {
  COleDateTimeSpan result;
  result.m_status = CombineDateStatus(a.m_status, b.m_status);
  if (result.m_status != COleDateTimeSpan::valid) return result;
  result.m_span = days;
  result.CheckRange();
  return result;
}

// The fraction of value (carrying its sign), rounded by half a second and
// scaled by unitsPerWhole; a full unit wraps to 0.
long RoundedPart(double value, int unitsPerWhole) {
  double whole;
  // Example: GetHours on 1.75 takes the fraction 0.75, adds half a second and scales by 24 to
  // 18.0001, which truncates to 18; a fraction of 0.999999 reaches 24 and wraps to 0.
  long part = long((std::modf(value, &whole) + kOleHalfSecond) * unitsPerWhole);
  return part == unitsPerWhole ? 0 : part;
}

}  // namespace

COleDateTimeSpan& COleDateTimeSpan::operator=(double days) {
  m_span = days;
  m_status = valid;
  return *this;
}

void COleDateTimeSpan::SetDateTimeSpan(long days, int hours, int minutes, int seconds) {
  m_span = double(days) + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
  m_status = valid;
}

void COleDateTimeSpan::CheckRange() {
  // Written so that NaN fails too.
  if (!(m_span >= -kOleMaxSpan && m_span <= kOleMaxSpan)) m_status = invalid;
}

COleDateTimeSpan COleDateTimeSpan::operator+(const COleDateTimeSpan& other) const {
  return Combine(*this, other, m_span + other.m_span);
}

COleDateTimeSpan COleDateTimeSpan::operator-(const COleDateTimeSpan& other) const {
  return Combine(*this, other, m_span - other.m_span);
}

long COleDateTimeSpan::GetHours() const { return RoundedPart(m_span, 24); }

long COleDateTimeSpan::GetMinutes() const { return RoundedPart(m_span * 24, 60); }

long COleDateTimeSpan::GetSeconds() const { return RoundedPart(m_span * 1440, 60); }
