/*
 * Holds the two zone tables indexed by zone id: one row per id with its POSIX offset string, its
 * UTC label, its Linux zone name and a description, and a seconds-west table that maps a numeric
 * offset back to the id and is closed by a {0, 0} row. TimeZoneRow is the bounds-checked way into
 * the first table.
 */
#include "CommonL/TimeZoneTable.h"

// Rows 0 to 25 run in whole hours from twelve west to thirteen east, so for them id = 12 + hours
// east: "GMT+03:00" is id 15. Rows 26 to 36 are the half- and quarter-hour zones in no numeric
// order, so their ids cannot be computed from an offset. The offset string always carries the sign
// opposite to the label: "CST-5:45:00" stands beside "GMT+05:45".
const GmtLookupRow gmt_lookup_table[kTimeZoneCount] = {
    {0, "CST+12:00:00", "GMT-12:00", "Etc/GMT+12", "Baker Island, Howland Island"},
    {1, "CST+11:00:00", "GMT-11:00", "Pacific/Niue", "Samoa, Niue"},
    {2, "CST+10:00:00", "GMT-10:00", "US/Hawaii", "Hawaii"},
    {3, "CST+9:00:00", "GMT-09:00", "US/Alaska", "Alaska"},
    {4, "CST+8:00:00", "GMT-08:00", "US/Pacific", "Pacific Time (US & Canada), Baja California"},
    {5, "CST+7:00:00", "GMT-07:00", "US/Mountain", "Mountain Time (US & Canada)"},
    {6, "CST+6:00:00", "GMT-06:00", "US/Central", "Central Time (US & Canada)"},
    {7, "CST+5:00:00", "GMT-05:00", "US/Eastern", "Eastern Time (US & Canada)"},
    {8, "CST+4:00:00", "GMT-04:00", "Canada/Atlantic", "Atlantic Time (Canada)"},
    {9, "CST+3:00:00", "GMT-03:00", "America/Montevideo", "Brasilia, Montevideo, Cayenne, Fortaleza"},
    {10, "CST+2:00:00", "GMT-02:00", "Atlantic/South_Georgia", "South Georgia and the South Sandwich Islands"},
    {11, "CST+1:00:00", "GMT-01:00", "Atlantic/Azores", "Azores"},
    {12, "CST+0:00:00", "GMT-00:00", "Greenwich", "Greenwich Mean Time, Lisbon, London"},
    {13, "CST-1:00:00", "GMT+01:00", "Europe/Paris", "Madrid, Paris, Berlin, Rome, Vienna"},
    {14, "CST-2:00:00", "GMT+02:00", "Europe/Sofia", "Sofia, Tallinn, Vilnius"},
    {15, "CST-3:00:00", "GMT+03:00", "Europe/Moscow", "Kuwait, Baghdad, Moscow, St. Petersburg"},
    {16, "CST-4:00:00", "GMT+04:00", "Asia/Yerevan", "Yerevan, Tbilisi, Port Louis"},
    {17, "CST-5:00:00", "GMT+05:00", "Asia/Karachi", "Karachi, Tashkent, Yekaterinburg"},
    {18, "CST-6:00:00", "GMT+06:00", "Asia/Dhaka", "Dhaka, Astana, Novosibirsk, Yangon"},
    {19, "CST-7:00:00", "GMT+07:00", "Asia/Bangkok", "Bangkok, Hanoi, Jakarta"},
    {20, "CST-8:00:00", "GMT+08:00", "Asia/Singapore", "Beijing, Hong Kong, Singapore, Taipei"},
    {21, "CST-9:00:00", "GMT+09:00", "Asia/Tokyo", "Seoul, Osaka, Tokyo"},
    {22, "CST-10:00:00", "GMT+10:00", "Australia/Sydney", "Canberra, Melbourne, Sydney, Brisbane"},
    {23, "CST-11:00:00", "GMT+11:00", "Asia/Magadan", "Magadan, Solomon Islands., New Caledonia"},
    {24, "CST-12:00:00", "GMT+12:00", "Pacific/Auckland", "Auckland, Suva, Petropavlovsk-Kamchatsky"},
    {25, "CST-13:00:00", "GMT+13:00", "Etc/GMT-13", "Nuku\u2019alofa"},
    {26, "CST+9:30:00", "GMT-09:30", "Pacific/Marquesas", "Marquesas Islands"},
    {27, "CST+3:30:00", "GMT-03:30", "Canada/Newfoundland", "southeastern Labrador, Newfoundland"},
    {28, "CST-3:30:00", "GMT+03:30", "Asia/Tehran", "Tehran"},
    {29, "CST-4:30:00", "GMT+04:30", "Asia/Kabul", "Kabul"},
    {30, "CST-5:30:00", "GMT+05:30", "Asia/Kolkata", "Chennai, Kolkata, Mumbai, New Delhi"},
    {31, "CST-5:45:00", "GMT+05:45", "Asia/Kathmandu", "Kathmandu"},
    {32, "CST-6:30:00", "GMT+06:30", "Asia/Rangoon", "Rangoon"},
    {33, "CST-8:45:00", "GMT+08:45", "Australia/Eucla", "Eucla"},
    {34, "CST-9:30:00", "GMT+09:30", "Australia/Adelaide", "Adelaide, Darwin"},
    {35, "CST-10:30:00", "GMT+10:30", "Australia/Lord_Howe", "Lord Howe Island"},
    {36, "CST-12:45:00", "GMT+12:45", "Pacific/Chatham", "Chatham Islands"},
};

// Row i gives the offset string of gmt_lookup_table row i in seconds, with its POSIX sign.
// "CST+5:00:00" is 5 * 3600 = 18000 for id 7, and "CST-5:45:00" is -(5 * 3600 + 45 * 60) = -20700
// for id 31. Zero seconds occurs twice, at index 12 (Greenwich) and in the end mark, so a scan
// from the front meets Greenwich first.
const TzSecondsRow tz_sec_to_quorl[kTimeZoneCount + 1] = {
    {43200, 0},   {39600, 1},   {36000, 2},   {32400, 3},   {28800, 4},   {25200, 5},   {21600, 6},
    {18000, 7},   {14400, 8},   {10800, 9},   {7200, 10},   {3600, 11},   {0, 12},      {-3600, 13},
    {-7200, 14},  {-10800, 15}, {-14400, 16}, {-18000, 17}, {-21600, 18}, {-25200, 19}, {-28800, 20},
    {-32400, 21}, {-36000, 22}, {-39600, 23}, {-43200, 24}, {-46800, 25}, {34200, 26},  {12600, 27},
    {-12600, 28}, {-16200, 29}, {-19800, 30}, {-20700, 31}, {-23400, 32}, {-31500, 33}, {-34200, 34},
    {-37800, 35}, {-45900, 36}, {0, 0},
};

// Negative ids and ids of 37 or more both give null, so the end-mark index never yields a row.
// Because the id equals the row index, the returned row's id equals the argument.
const GmtLookupRow* TimeZoneRow(int64_t id) {
  if (id < 0 || id >= kTimeZoneCount) return nullptr;
  return &gmt_lookup_table[id];
}
