/*
 * Tests the time-zone calls with the process zone pinned by PinZone. GetTimeZoneInformation fills
 * Bias and StandardName from a matched table row and returns 0. For an unmatched zone it returns
 * TIME_ZONE_ID_INVALID with an empty name. The local/UTC FILETIME conversions apply only the
 * standard offset, never a summer shift. A matched offset is kept across later zone changes, while
 * an unmatched zone is asked again.
 */
#include "CommonL/TimeZoneApi.h"

#include <gtest/gtest.h>

#include "CommonL/FileTime.h"
#include "CommonL/ZoneFixture.h"

namespace {

using quorl_test::PinZone;
using quorl_test::UtcSeconds;

// Builds a FILETIME from whole epoch seconds through PosixTimeToWin.
FILETIME At(time_t seconds) {
  FILETIME value;
  struct timeval whole = {seconds, 0};
  PosixTimeToWin(&whole, &value);
  return value;
}

time_t Seconds(const FILETIME& value) { return FileTimeToEpoch(value); }

TEST(GetTimeZoneInformation, BiasAndNameOfTheMatchedZone) {
  PinZone(quorl_test::kEastern);
  TIME_ZONE_INFORMATION info;
  // Filling with 0xAB means every asserted field, even the zero and empty ones, must have been
  // written by the call.
  memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(0u, GetTimeZoneInformation(&info));
  // Bias is in minutes west of UTC, so 5 hours west gives 300.
  EXPECT_EQ(300, info.Bias);
  EXPECT_STREQ("CST+5:00:00", info.StandardName);
  EXPECT_EQ(0, info.DaylightBias);
  EXPECT_EQ(0, info.StandardDate.wYear);
  EXPECT_STREQ("", info.DaylightName);

  PinZone("IST-5:30");
  EXPECT_EQ(0u, GetTimeZoneInformation(&info));
  // IST-5:30 lies east, so the bias is negative: -(5*60+30) = -330.
  EXPECT_EQ(-330, info.Bias);
}

// A zone outside the table has no name: a failure, with the C library's
// offset as the bias rather than a bias of 0.
TEST(GetTimeZoneInformation, UnknownZoneAndNullRecord) {
  PinZone("LINT-14");
  TIME_ZONE_INFORMATION info;
  memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(TIME_ZONE_ID_INVALID, GetTimeZoneInformation(&info));
  // LINT-14 is 14 hours east, giving -14*60 = -840.
  EXPECT_EQ(-840, info.Bias);
  EXPECT_STREQ("", info.StandardName);
  EXPECT_EQ(TIME_ZONE_ID_INVALID, GetTimeZoneInformation(nullptr));
}

TEST(LocalFileTime, StandardOffsetBothWaysEvenInSummer) {
  PinZone(quorl_test::kEastern);
  FILETIME local, utc;
  FILETIME noon = At(UtcSeconds(2021, 7, 4, 12, 0, 0));
  ASSERT_TRUE(FileTimeToLocalFileTime(&noon, &local));
  // July noon UTC becomes 07:00, a 5-hour shift with no daylight hour.
  EXPECT_EQ(UtcSeconds(2021, 7, 4, 7, 0, 0), Seconds(local));
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  EXPECT_EQ(UtcSeconds(2021, 7, 4, 12, 0, 0), Seconds(utc));
}

TEST(LocalFileTime, OffsetIsKeptOnceFound) {
  PinZone(quorl_test::kEastern);
  FILETIME local;
  FILETIME noon = At(UtcSeconds(2021, 3, 4, 12, 0, 0));
  ASSERT_TRUE(FileTimeToLocalFileTime(&noon, &local));
  PinZone("IST-5:30");
  ASSERT_TRUE(FileTimeToLocalFileTime(&noon, &local));
  // The shift is still 5 hours after the zone changed to IST, because the Eastern offset was kept.
  EXPECT_EQ(UtcSeconds(2021, 3, 4, 7, 0, 0), Seconds(local));
}

TEST(LocalFileTime, UnknownZoneShiftsByTheLibraryOffsetAndIsAskedAgain) {
  PinZone("LINT-14");
  FILETIME local;
  FILETIME noon = At(UtcSeconds(2021, 3, 4, 12, 0, 0));
  ASSERT_TRUE(FileTimeToLocalFileTime(&noon, &local));
  // 12:00 plus 14 hours is 02:00 the next day. The IST call after it gives 17:30, so the unknown
  // zone's offset was not kept.
  EXPECT_EQ(UtcSeconds(2021, 3, 5, 2, 0, 0), Seconds(local));
  PinZone("IST-5:30");
  ASSERT_TRUE(FileTimeToLocalFileTime(&noon, &local));
  EXPECT_EQ(UtcSeconds(2021, 3, 4, 17, 30, 0), Seconds(local));
}

TEST(LocalFileTime, NullArgumentsFail) {
  FILETIME value = At(0);
  EXPECT_FALSE(FileTimeToLocalFileTime(nullptr, &value));
  EXPECT_FALSE(FileTimeToLocalFileTime(&value, nullptr));
  EXPECT_FALSE(LocalFileTimeToFileTime(nullptr, &value));
  EXPECT_FALSE(LocalFileTimeToFileTime(&value, nullptr));
}

}  // namespace
