#include "CommonL/QUORLTime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CommonL/Clock.h"
#include "CommonL/Log.h"
#include "CommonL/SystemSeam.h"
#include "CommonL/TimeText.h"
#include "CommonL/TimeZoneTable.h"

namespace {

const char kSetTimeZoneCommand[] = "sudo /usr/bin/timedatectl set-timezone";

struct ZoneOffset {
  int hours;    // east of UTC
  int minutes;  // east of UTC, same sign as hours
};

// Reads "CST+5:30:00"; false when the text is not an offset text.
bool ReadOffset(const std::string& text, ZoneOffset& offset) {
  char sign = 0;
  int hours = 0;
  int minutes = 0;
  if (sscanf(text.c_str(), "CST%c%02d:%02d", &sign, &hours, &minutes) < 2) return false;
  // The offset text is west-positive, as in POSIX TZ strings.
  int east = sign == '+' ? -1 : 1;
  offset = {east * hours, east * minutes};
  return true;
}

// The C library's standard offset, for zones the table does not hold.
long LibraryEastSeconds() { return -ZoneStandardSecondsWest(); }

// Seconds east of UTC of the zone's offset text, or the C library's offset
// when there is no offset text (the zone is not in the table).
long EastSeconds(const std::string& offsetText) {
  ZoneOffset offset;
  if (!ReadOffset(offsetText, offset)) return LibraryEastSeconds();
  return offset.hours * 3600L + offset.minutes * 60L;
}

// Reads count digits (nothing else) into value.
bool ReadDigits(const char*& text, int count, int& value) {
  value = 0;
  for (int i = 0; i < count; ++i, ++text) {
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + (*text - '0');
  }
  return true;
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

struct ClockFields {
  int year, month, day, hour, minute, second;
};

// MMDDhhmmYYYY or MMDDhhmmYYYY.ss, wholly, each field in its range.
bool ReadClockText(const char* text, ClockFields& f) {
  f.second = 0;
  if (!ReadDigits(text, 2, f.month) || !ReadDigits(text, 2, f.day) || !ReadDigits(text, 2, f.hour) ||
      !ReadDigits(text, 2, f.minute) || !ReadDigits(text, 4, f.year))
    return false;
  if (*text == '.' && !ReadDigits(++text, 2, f.second)) return false;
  if (*text != '\0') return false;
  return f.year >= 1970 && f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= DaysInMonth(f.year, f.month) &&
         f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

BOOL NotImplemented() {
  LOG_ASSERT("Function not implemented.");
  return 0;
}

}  // namespace

int CQUORLTime::LinuxTimezoneToQuorlID() {
  long west = ZoneStandardSecondsWest();
  for (int i = 0; i < kTimeZoneCount; ++i) {
    if (tz_sec_to_quorl[i].secondsWest == west) return i;
  }
  LOG_WARNING("CQUORLTime::GetTimeZone(): mo match for timezone %ld", west);
  return -1;
}

long CQUORLTime::GetTzInSeconds() {
  int id = LinuxTimezoneToQuorlID();
  return id < 0 ? -1 : long(tz_sec_to_quorl[id].secondsWest);
}

std::string CQUORLTime::GetTimeZone() {
  const GmtLookupRow* row = TimeZoneRow(LinuxTimezoneToQuorlID());
  return row ? row->offset : std::string();
}

int CQUORLTime::GetSandardTimeZone(std::string zone) {
  ZoneOffset offset = {0, 0};
  if (!zone.empty()) {
    ReadOffset(zone, offset);
    return offset.hours;
  }
  std::string machine = GetTimeZone();
  return machine.empty() ? int(LibraryEastSeconds() / 3600) : GetSandardTimeZone(machine);
}

void CQUORLTime::GetDateTimeSettings() {
  m_bDaylight = 0;
  m_nTimeZoneID = LinuxTimezoneToQuorlID();
  const GmtLookupRow* row = TimeZoneRow(m_nTimeZoneID);
  // A zone outside the table keeps the id -1 (no row, so no label is ever
  // reported for it); the times still come from the C library.
  if (row == nullptr) LOG_ERROR("Invalid timezone");
  time_t now = CurrentWallClock().tv_sec;
  struct tm fields;
  if (LocalBrokenDownTime(now, &fields)) m_bDaylight = fields.tm_isdst > 0;
  m_strTimeZone = row ? std::string("(") + row->label + ") " + row->description : std::string();
  m_nTimeZoneHours = int32_t(LibraryEastSeconds() / 3600);
  m_strUTCTime = gmtime_r(&now, &fields) ? DateTimeText(fields) : std::string();
  m_strLocalTime = GetCurrentTime();
}

BOOL CQUORLTime::SetTimezoneEffect() {
  GetDateTimeSettings();
  return TRUE;
}

std::string CQUORLTime::GetCurrentTime() { return LocalDateTimeText(CurrentWallClock().tv_sec); }

BOOL CQUORLTime::GetCameraLocalTimeWithTimezone(std::string& out) {
  out = m_strLocalTime;
  for (char& c : out) {
    if (c == ' ') c = 'T';
  }
  const GmtLookupRow* row = TimeZoneRow(m_nTimeZoneID);
  if (row == nullptr || strlen(row->label) <= 3) return FALSE;
  out += row->label + 3;  // "GMT-05:00" -> "-05:00"
  return TRUE;
}

BOOL CQUORLTime::GetSystemTime(std::string& localTime, std::string& zone) {
  if (!GetCameraLocalTimeWithTimezone(localTime)) {
    LOG_ERROR("GetCameraLocalTimeWithTimezone fail");
    return FALSE;
  }
  zone = GetTimeZone();
  return TRUE;
}

std::string CQUORLTime::localTimeToUtc(long t, int) {
  return LocalDateTimeText(time_t(t - EastSeconds(GetTimeZone())));
}

std::string CQUORLTime::UTCToLocalDstTime(const std::string& text) {
  long east = EastSeconds(GetTimeZone());
  struct tm fields;
  memset(&fields, 0, sizeof fields);
  if (sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
             &fields.tm_hour, &fields.tm_min, &fields.tm_sec) != 6) {
    return std::string();
  }
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  fields.tm_isdst = 0;
  return LocalDateTimeText(LocalMakeTime(&fields) + east);
}

BOOL CQUORLTime::SetManualDateTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm fields = CalendarFields(year, month, day, hour, minute, second);
  errno = 0;
  struct timeval now = {LocalMakeTime(&fields), 0};
  if (now.tv_sec == time_t(-1) && errno != 0) {
    LOG_ERROR("SetDateTime: error %s", strerror(errno));
    return FALSE;
  }
  if (GetSystemSeam().setTimeOfDay(&now) != 0) {
    LOG_ERROR("SetDateTime: error %s", strerror(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL CQUORLTime::SetDateTime(const char* text) {
  if (text == nullptr) {
    QUORL_IGNORED_ASSERT();
    return FALSE;
  }
  // A text that is not wholly a date and time must never reach the clock.
  ClockFields f;
  if (!ReadClockText(text, f)) {
    LOG_ERROR("SetDateTime: error not a date and time (MMDDhhmmYYYY.ss): %s", text);
    return FALSE;
  }
  return SetManualDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second);
}

BOOL CQUORLTime::SetTimeZone(const char* offsetText) {
  if (offsetText == nullptr) {
    QUORL_IGNORED_ASSERT();
    return FALSE;
  }
  // Only a zone name from the table reaches the shell, never the caller's text.
  const GmtLookupRow* row = nullptr;
  for (int i = 0; i < kTimeZoneCount && row == nullptr; ++i) {
    if (strcmp(gmt_lookup_table[i].offset, offsetText) == 0) row = &gmt_lookup_table[i];
  }
  if (row == nullptr) {
    LOG_ERROR("SetTimeZone: could not find match for %s", offsetText);
    return FALSE;
  }
  char command[1024];
  snprintf(command, sizeof command, "%s %s", kSetTimeZoneCommand, row->linuxZone);
  if (GetSystemSeam().runShellCommand(command) != 0) {
    LOG_ERROR("SetTimeZone: system fail to set TZ for %s", offsetText);
    LOG_ERROR("Command: %s", command);
    return FALSE;
  }
  GetDateTimeSettings();
  return TRUE;
}

BOOL CQUORLTime::ChangeManualTimeSetting(std::string&) { return NotImplemented(); }

BOOL CQUORLTime::GetDSTTime(int&, int&, int&, int&, int&, int&, int&, int&, int&) { return NotImplemented(); }

BOOL CQUORLTime::SetDSTTime(int, int, int, int, int, int, int, int, int) { return NotImplemented(); }

BOOL CQUORLTime::IsInDSTScope(std::string) { return NotImplemented(); }
