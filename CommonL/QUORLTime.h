// The machine's time zone matched against the recorder's zone table, the
// clock and zone setters, and conversions between local and zone-adjusted
// time texts. Daylight saving plays no part beyond its flag.
#pragma once

#include <cstdint>
#include <string>

#include "CommonL/WinTypes.h"

class CQUORLTime {
 public:
  virtual ~CQUORLTime() = default;

  // The zone id of the machine's standard offset; -1 when it has none.
  int LinuxTimezoneToQuorlID();
  // Seconds west of UTC of the matched zone; -1 when unknown.
  long GetTzInSeconds();
  // The matched zone's offset text ("CST+5:00:00"); empty when unknown.
  std::string GetTimeZone();
  // Hours east of UTC of zone, or of the machine's zone when zone is empty
  // (the C library's offset for a zone outside the table); 0 when a given
  // zone is no offset text.
  int GetSandardTimeZone(std::string zone);

  // Refreshes the fields below from the clock and the machine's zone.
  void GetDateTimeSettings();
  BOOL SetTimezoneEffect();

  std::string GetCurrentTime();
  // The local time of the last refresh as "YYYY-MM-DDThh:mm:ss+hh:mm";
  // FALSE, without the offset, when the zone is not in the table.
  BOOL GetCameraLocalTimeWithTimezone(std::string& out);
  BOOL GetSystemTime(std::string& localTime, std::string& zone);

  // Shifted by the zone's whole offset; a zone outside the table shifts by
  // the C library's offset.
  std::string localTimeToUtc(long t, int);
  std::string UTCToLocalDstTime(const std::string& text);

  // The setters change the machine through the system seam.
  BOOL SetManualDateTime(int year, int month, int day, int hour, int minute, int second);
  // text: MMDDhhmmYYYY or MMDDhhmmYYYY.ss, each field in range; any other
  // text is refused and the clock is left alone.
  BOOL SetDateTime(const char* text);
  // offsetText must be one of the table's offset texts.
  BOOL SetTimeZone(const char* offsetText);

  BOOL ChangeManualTimeSetting(std::string& setting);
  BOOL GetDSTTime(int& startMonth, int& startWeek, int& startDay, int& startHour, int& endMonth, int& endWeek,
                  int& endDay, int& endHour, int& bias);
  BOOL SetDSTTime(int startMonth, int startWeek, int startDay, int startHour, int endMonth, int endWeek, int endDay,
                  int endHour, int bias);
  BOOL IsInDSTScope(std::string time);

  // As of the last GetDateTimeSettings.
  int32_t m_nTimeZoneHours = 0;  // east of UTC
  std::string m_strTimeZone;     // "(GMT-05:00) Eastern Time (US & Canada)"
  std::string m_strLocalTime;
  std::string m_strUTCTime;
  int32_t m_nTimeZoneID = 12;   // -1 when the zone is not in the table
  uint8_t m_bDaylight = 0;
};
