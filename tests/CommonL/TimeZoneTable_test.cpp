/*
 * Checks the time-zone table for agreement. Each row's id must equal its index. Its offset text
 * and label must give the same minutes west. The parallel seconds table must hold that value times
 * 60 and end with an all-zero entry.
 */
#include "CommonL/TimeZoneTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Minutes west of UTC written in an offset text ("CST+5:30:00") or, with the
// opposite sign, in a label ("GMT-05:30").
long MinutesWest(const char* text, const char* prefix, int westSign) {
  char sign = 0;
  int hours = -1, minutes = -1;
  std::string format = std::string(prefix) + "%c%d:%d";
  // Text that does not match prefix, sign, hours and minutes yields 99999. "CST+5:30:00" with
  // westSign 1 gives 330, and the label "GMT-05:30" with westSign -1 gives -(-1)*330 = 330.
  if (sscanf(text, format.c_str(), &sign, &hours, &minutes) != 3) return 99999;
  return (sign == '+' ? westSign : -westSign) * (hours * 60L + minutes);
}

TEST(TimeZoneTable, EveryRowAgreesWithItselfAndWithTheSecondsTable) {
  for (int i = 0; i < kTimeZoneCount; ++i) {
    const GmtLookupRow& row = gmt_lookup_table[i];
    SCOPED_TRACE(row.offset);
    EXPECT_EQ(i, row.id);
    long west = MinutesWest(row.offset, "CST", 1);
    EXPECT_EQ(west, MinutesWest(row.label, "GMT", -1));
    EXPECT_EQ(west * 60, tz_sec_to_quorl[i].secondsWest);
    EXPECT_EQ(i, tz_sec_to_quorl[i].id);
    EXPECT_STRNE("", row.linuxZone);
    EXPECT_STRNE("", row.description);
  }
  // The entry one past the last row is zeroed in both fields.
  EXPECT_EQ(0, tz_sec_to_quorl[kTimeZoneCount].secondsWest);
  EXPECT_EQ(0, tz_sec_to_quorl[kTimeZoneCount].id);
}

TEST(TimeZoneTable, RowsByIdAndKnownEntries) {
  EXPECT_STREQ("US/Eastern", TimeZoneRow(7)->linuxZone);
  EXPECT_EQ(43200, tz_sec_to_quorl[0].secondsWest);
  EXPECT_STREQ("Nuku\xE2\x80\x99" "alofa", TimeZoneRow(25)->description);
  EXPECT_STREQ("GMT+12:45", TimeZoneRow(36)->label);
  // Ids outside 0 to 36 give null.
  EXPECT_EQ(nullptr, TimeZoneRow(-1));
  EXPECT_EQ(nullptr, TimeZoneRow(37));
}

}  // namespace
