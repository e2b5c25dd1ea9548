/*
 * Tests CQUORLTime's zone table and clock handling against a zone pinned with PinZone and, for the
 * current moment, against a FakeClock. Zone ids, offsets, offset texts and the settings that
 * GetDateTimeSettings refreshes are checked for each table entry and for an offset outside the
 * table. Conversions are checked in both directions. The setters run against a replaced SystemSeam
 * that records shell commands and clock settings instead of applying them. Each test pins its zone
 * before it asks anything, because every answer depends on the zone in force.
 */
#include "CommonL/QUORLTime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "CommonL/FakeClockSeam.h"
#include "CommonL/ZoneFixture.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::FakeClock;
using quorl_test::PinZone;
using quorl_test::UtcSeconds;

// One table row as each accessor sees it. secondsWest and offsetText share the west-positive sign,
// and hoursEast has the opposite sign with the minutes dropped: NPT-5:45 gives -20700, CST-5:45:00
// and 5, while NST3:30 gives 12600, CST+3:30:00 and -3.
struct ZoneCase {
  const char* tz;
  int id;
  long secondsWest;
  const char* offsetText;
  int hoursEast;
  const char* display;
};

class ZoneMatchTest : public testing::TestWithParam<ZoneCase> {};

TEST_P(ZoneMatchTest, MachineZoneMatchesTheTable) {
  const ZoneCase& c = GetParam();
  PinZone(c.tz);
  CQUORLTime time;
  EXPECT_EQ(c.id, time.LinuxTimezoneToQuorlID());
  EXPECT_EQ(c.secondsWest, time.GetTzInSeconds());
  EXPECT_EQ(c.offsetText, time.GetTimeZone());
  // An empty text makes GetSandardTimeZone answer for the machine's own zone.
  EXPECT_EQ(c.hoursEast, time.GetSandardTimeZone(""));
  // The refresh stores the id, the hours and the display label in public members, so they must
  // agree with what the direct accessors returned above.
  time.GetDateTimeSettings();
  EXPECT_EQ(c.id, time.m_nTimeZoneID);
  EXPECT_EQ(c.hoursEast, time.m_nTimeZoneHours);
  EXPECT_EQ(c.display, time.m_strTimeZone);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ZoneMatchTest,
    testing::Values(
        ZoneCase{quorl_test::kEastern, 7, 18000, "CST+5:00:00", -5, "(GMT-05:00) Eastern Time (US & Canada)"},
        ZoneCase{"UTC0", 12, 0, "CST+0:00:00", 0, "(GMT-00:00) Greenwich Mean Time, Lisbon, London"},
        ZoneCase{"NPT-5:45", 31, -20700, "CST-5:45:00", 5, "(GMT+05:45) Kathmandu"},
        ZoneCase{"IST-5:30", 30, -19800, "CST-5:30:00", 5, "(GMT+05:30) Chennai, Kolkata, Mumbai, New Delhi"},
        ZoneCase{"NST3:30", 27, 12600, "CST+3:30:00", -3, "(GMT-03:30) southeastern Labrador, Newfoundland"}));

// A zone outside the table has no id, text or label; conversions fall back to
// the C library's offset (+14 hours here).
TEST(QUORLTimeZone, AnOffsetOutsideTheTableMatchesNothing) {
  PinZone("LINT-14");
  CQUORLTime time;
  quorl_test::StdoutCapture output;
  EXPECT_EQ(-1, time.LinuxTimezoneToQuorlID());
  // GetTzInSeconds answers -1 for an unmatched zone, not the real offset; the log checked below
  // shows that GetTimeZone searched for -50400 seconds west.
  EXPECT_EQ(-1, time.GetTzInSeconds());
  EXPECT_EQ("", time.GetTimeZone());
  EXPECT_EQ(14, time.GetSandardTimeZone(""));
  // Worked numbers: localTimeToUtc turns 12:00 UTC seconds back into the same UTC text, and
  // UTCToLocalDstTime adds 14 hours, so 12:00 on March 4th becomes 02:00 on March 5th.
  EXPECT_EQ("2021-03-04 12:00:00", time.localTimeToUtc(UtcSeconds(2021, 3, 4, 12, 0, 0), 0));
  EXPECT_EQ("2021-03-05 02:00:00", time.UTCToLocalDstTime("2021-03-04 12:00:00"));
  time.GetDateTimeSettings();
  EXPECT_EQ(-1, time.m_nTimeZoneID);
  EXPECT_EQ(14, time.m_nTimeZoneHours);
  EXPECT_EQ("", time.m_strTimeZone);
  std::string logged = output.Finish();
  EXPECT_NE(std::string::npos, logged.find("CQUORLTime::GetTimeZone(): mo match for timezone -50400")) << logged;
  EXPECT_NE(std::string::npos, logged.find("Invalid timezone")) << logged;
}

TEST(QUORLTimeZone, StandardHoursOfAGivenOffsetText) {
  PinZone(quorl_test::kEastern);
  CQUORLTime time;
  // An explicit text is parsed whatever the pinned zone is. Its sign flips and its minutes are
  // dropped (-9:30 gives 9), and text that does not parse gives 0.
  EXPECT_EQ(9, time.GetSandardTimeZone("CST-9:30:00"));
  EXPECT_EQ(-12, time.GetSandardTimeZone("CST+12:00:00"));
  EXPECT_EQ(0, time.GetSandardTimeZone("garbage"));
}

// m_clock is declared before m_time, so it is constructed first and destroyed last around the
// object under test.
class QUORLTimeNow : public testing::Test {
 protected:
  FakeClock m_clock;
  CQUORLTime m_time;
};

TEST_F(QUORLTimeNow, SettingsDescribeTheMomentOfTheRefresh) {
  PinZone(quorl_test::kEastern);
  // 10:06:07 UTC on March 4th is 05:06:07 Eastern standard time. That is five hours behind, and
  // daylight saving is not in force in March.
  FakeClock::SetRealtime(UtcSeconds(2021, 3, 4, 10, 6, 7), 0);
  m_time.GetDateTimeSettings();
  EXPECT_EQ("2021-03-04 05:06:07", m_time.m_strLocalTime);
  EXPECT_EQ("2021-03-04 10:06:07", m_time.m_strUTCTime);
  EXPECT_EQ(0, m_time.m_bDaylight);
  EXPECT_EQ("2021-03-04 05:06:07", m_time.GetCurrentTime());

  std::string text, zone;
  // Both formatted texts end in the ISO-style offset -05:00, while GetSystemTime's zone text uses
  // the table's CST+5:00:00 form.
  ASSERT_TRUE(m_time.GetCameraLocalTimeWithTimezone(text));
  EXPECT_EQ("2021-03-04T05:06:07-05:00", text);
  ASSERT_TRUE(m_time.GetSystemTime(text, zone));
  EXPECT_EQ("2021-03-04T05:06:07-05:00", text);
  EXPECT_EQ("CST+5:00:00", zone);

  // In July SetTimezoneEffect turns the daylight flag on, but the stored zone hours stay at -5.
  FakeClock::SetRealtime(UtcSeconds(2021, 7, 4, 10, 6, 7), 0);
  EXPECT_TRUE(m_time.SetTimezoneEffect());
  EXPECT_EQ(1, m_time.m_bDaylight);
  EXPECT_EQ(-5, m_time.m_nTimeZoneHours) << "standard offset, whatever the season";
}

TEST_F(QUORLTimeNow, LocalTimeWithTheOffsetOfAHalfHourZone) {
  PinZone("IST-5:30");
  // Midnight UTC plus 5:30 gives 05:30, and the suffix keeps its minutes (+05:30) although
  // m_nTimeZoneHours holds only 5 for this zone.
  FakeClock::SetRealtime(UtcSeconds(2021, 3, 4, 0, 0, 0), 0);
  m_time.GetDateTimeSettings();
  std::string text;
  ASSERT_TRUE(m_time.GetCameraLocalTimeWithTimezone(text));
  EXPECT_EQ("2021-03-04T05:30:00+05:30", text);
}

// The refresh of a machine whose zone is not in the table gives the local
// time without any offset and reports the failure, never a zone's label.
TEST_F(QUORLTimeNow, NoOffsetForAZoneOutsideTheTable) {
  PinZone("LINT-14");
  FakeClock::SetRealtime(UtcSeconds(2021, 3, 4, 10, 6, 7), 0);
  quorl_test::StdoutCapture output;
  m_time.GetDateTimeSettings();
  // The sentinel in zone shows that the failing GetSystemTime writes nothing there.
  std::string text, zone = "unchanged";
  EXPECT_FALSE(m_time.GetCameraLocalTimeWithTimezone(text));
  // The local text is still written 14 hours ahead, so 10:06:07 becomes 00:06:07 on the next day,
  // but it carries no offset suffix.
  EXPECT_EQ("2021-03-05T00:06:07", text);
  EXPECT_FALSE(m_time.GetSystemTime(text, zone));
  EXPECT_EQ("unchanged", zone);
  EXPECT_NE(std::string::npos, output.Finish().find("GetCameraLocalTimeWithTimezone fail"));
}

struct ConversionCase {
  const char* tz;
  const char* utcToLocalDst;  // of "2021-03-04 12:00:00"
};

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, ShiftByTheZoneOffset) {
  PinZone(GetParam().tz);
  CQUORLTime time;
  // Taking off the offset and showing local time gives the UTC wall time.
  EXPECT_EQ("2021-03-04 12:00:00", time.localTimeToUtc(UtcSeconds(2021, 3, 4, 12, 0, 0), 0));
  EXPECT_EQ(GetParam().utcToLocalDst, time.UTCToLocalDstTime("2021-03-04 12:00:00"));
  // Text not in the YYYY-MM-DD HH:MM:SS layout converts to an empty string.
  EXPECT_EQ("", time.UTCToLocalDstTime("12:00 on March 4th"));
}

// The whole offset counts, minutes included; a zone outside the table
// (LINT-14) converts with the C library's offset.
INSTANTIATE_TEST_SUITE_P(Zones, ConversionTest,
                         testing::Values(ConversionCase{quorl_test::kEastern, "2021-03-04 07:00:00"},
                                         ConversionCase{"IST-5:30", "2021-03-04 17:30:00"},
                                         ConversionCase{"NPT-5:45", "2021-03-04 17:45:00"},
                                         ConversionCase{"NST3:30", "2021-03-04 08:30:00"},
                                         ConversionCase{"LINT-14", "2021-03-05 02:00:00"},
                                         ConversionCase{"UTC0", "2021-03-04 12:00:00"}));

// Records what the setters ask of the machine; changes nothing.
class MachineRecorder : public testing::Test {
 protected:
  // The static records outlive each test, so the constructor clears them. m_seam is declared
  // before m_time and is built from Replacement() before the object under test exists.
  MachineRecorder() : m_seam(Replacement()) {
    s_commands.clear();
    s_clockSettings.clear();
    s_result = 0;
  }

  // Starts from the current seam and swaps only the shell and clock hooks, so every other hook
  // keeps its behaviour. Both hooks return s_result; on a non-zero result the clock hook also sets
  // errno to EPERM, which lets the logged error text be checked.
  static SystemSeam Replacement() {
    SystemSeam seam = GetSystemSeam();
    seam.runShellCommand = [](const char* command) {
      s_commands.push_back(command);
      return s_result;
    };
    seam.setTimeOfDay = [](const struct timeval* now) {
      s_clockSettings.push_back(*now);
      if (s_result != 0) errno = EPERM;
      return s_result;
    };
    return seam;
  }

  // The hooks are lambdas without captures, so these statics are the only way they can reach the
  // records.
  inline static std::vector<std::string> s_commands;
  inline static std::vector<struct timeval> s_clockSettings;
  inline static int s_result = 0;
  ScopedSystemSeam m_seam;
  CQUORLTime m_time;
};

TEST_F(MachineRecorder, SetDateTimeSetsTheLocalTimeOfItsText) {
  PinZone(quorl_test::kEastern);
  // The text reads MMDDhhmmYYYY.ss, so 03 04 05 06 2021 .07 is 05:06:07 local time on March 4th,
  // which in Eastern standard time is 10:06:07 UTC.
  ASSERT_TRUE(m_time.SetDateTime("030405062021.07"));
  ASSERT_EQ(1u, s_clockSettings.size());
  EXPECT_EQ(UtcSeconds(2021, 3, 4, 10, 6, 7), s_clockSettings[0].tv_sec);
  EXPECT_EQ(0, s_clockSettings[0].tv_usec);

  // 05:06:07 on July 4th is only four hours behind UTC under daylight saving, which gives 09:06:07
  // UTC; a null text is refused.
  ASSERT_TRUE(m_time.SetManualDateTime(2021, 7, 4, 5, 6, 7));
  EXPECT_EQ(UtcSeconds(2021, 7, 4, 9, 6, 7), s_clockSettings[1].tv_sec) << "daylight saving applies in July";
  EXPECT_FALSE(m_time.SetDateTime(nullptr));
}

TEST_F(MachineRecorder, SetDateTimeTakesTheShortFormWithoutSeconds) {
  PinZone("UTC0");
  // Without the .ss part the seconds are zero, and February 29th is accepted because 2024 is a
  // leap year.
  ASSERT_TRUE(m_time.SetDateTime("022905062024"));
  ASSERT_EQ(1u, s_clockSettings.size());
  EXPECT_EQ(UtcSeconds(2024, 2, 29, 5, 6, 0), s_clockSettings[0].tv_sec);
}

// Texts that are not wholly a date and time in range never reach the clock.
TEST_F(MachineRecorder, SetDateTimeRefusesWhatIsNotADateAndTime) {
  PinZone("UTC0");
  quorl_test::StdoutCapture output;
  // These are refused: wrong lengths, a seconds part that is not two digits, any sign, space or
  // stray character, month 13 or 0, day 32 or 0, February 29th in 2021, hour 24, minute 60, second
  // 60 and the year 1969.
  for (const char* text : {"garbage", "9999", "", "0304050620", "030405062021.", "030405062021.7",
                           "030405062021.077", "030405062021x07", " 30405062021.07", "+30405062021.07",
                           "030405062021.07 ", "-30405062021.07", "130405062021.07", "000405062021.07",
                           "033205062021.07", "030005062021.07", "022905062021.07", "030424062021.07",
                           "030405602021.07", "030405062021.60", "030405061969.07"}) {
    EXPECT_FALSE(m_time.SetDateTime(text)) << text;
  }
  EXPECT_TRUE(s_clockSettings.empty());
  EXPECT_NE(std::string::npos, output.Finish().find("SetDateTime: error"));
}

TEST_F(MachineRecorder, AClockThatCannotBeSetIsReported) {
  PinZone("UTC0");
  // A non-zero result makes the clock hook fail with EPERM, and the strerror text of EPERM then
  // appears in the log.
  s_result = -1;
  quorl_test::StdoutCapture output;
  EXPECT_FALSE(m_time.SetManualDateTime(2021, 3, 4, 5, 6, 7));
  std::string logged = output.Finish();
  EXPECT_NE(std::string::npos, logged.find("SetDateTime: error Operation not permitted")) << logged;
}

TEST_F(MachineRecorder, SetTimeZoneRunsTimedatectlWithTheTableZone) {
  PinZone("UTC0");
  // Only a text that exactly matches a table entry becomes a zone name; CST-1:00:00 maps to
  // Europe/Paris in the recorded command.
  EXPECT_TRUE(m_time.SetTimeZone("CST-1:00:00"));
  ASSERT_EQ(1u, s_commands.size());
  EXPECT_EQ("sudo /usr/bin/timedatectl set-timezone Europe/Paris", s_commands[0]);
  EXPECT_EQ(12, m_time.m_nTimeZoneID) << "settings refreshed (the pinned zone stays)";
  EXPECT_FALSE(m_time.m_strLocalTime.empty());
}

TEST_F(MachineRecorder, SetTimeZoneRunsNothingForTextsOutsideTheTable) {
  quorl_test::StdoutCapture output;
  // Near misses run no command. The cases are a missing seconds field, lower case, trailing shell
  // text, a zone name and empty text.
  for (const char* text : {"CST+5:00", "cst+5:00:00", "CST+5:00:00; touch /tmp/x", "Europe/Paris", ""}) {
    EXPECT_FALSE(m_time.SetTimeZone(text)) << text;
  }
  EXPECT_FALSE(m_time.SetTimeZone(nullptr));
  EXPECT_TRUE(s_commands.empty());
  std::string logged = output.Finish();
  EXPECT_NE(std::string::npos, logged.find("SetTimeZone: could not find match for CST+5:00")) << logged;
}

TEST_F(MachineRecorder, AFailedZoneCommandIsReported) {
  s_result = 256;  // exit status 1
  quorl_test::StdoutCapture output;
  // CST+9:30:00 maps to Pacific/Marquesas, and a non-zero shell status logs both the failure and
  // the full command.
  EXPECT_FALSE(m_time.SetTimeZone("CST+9:30:00"));
  std::string logged = output.Finish();
  EXPECT_NE(std::string::npos, logged.find("SetTimeZone: system fail to set TZ for CST+9:30:00")) << logged;
  EXPECT_NE(std::string::npos, logged.find("Command: sudo /usr/bin/timedatectl set-timezone Pacific/Marquesas"))
      << logged;
}

}  // namespace
