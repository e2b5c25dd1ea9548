#include "Common/Str.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ReplaceCase {
  const char* text;
  const char* from;
  const char* to;
  const char* expected;
};

class StrReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(StrReplace, ReplacesEveryOccurrenceLeftToRight) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(c.expected, str::Replace<char>(c.text, c.from, c.to));
}

INSTANTIATE_TEST_SUITE_P(Table, StrReplace,
                         ::testing::Values(ReplaceCase{"2021-03-04 05:06:07", " ", "T", "2021-03-04T05:06:07"},
                                           ReplaceCase{"aaaa", "aa", "a", "aa"},
                                           ReplaceCase{"aa", "a", "aa", "aaaa"},  // inserted text not searched again
                                           ReplaceCase{"YYYY-YY", "YYYY", "2021", "2021-YY"},
                                           ReplaceCase{"abc", "x", "y", "abc"},
                                           ReplaceCase{"abc", "", "y", "abc"},  // empty from: unchanged, no loop
                                           ReplaceCase{"", "a", "b", ""},
                                           ReplaceCase{"a.b.c", ".", "", "abc"}));

TEST(Str, IdleMessage) { EXPECT_STREQ("Idle", GetIdleMessage()); }

struct IndexCase {
  const char* path;
  const char* expected;
};

class IndexFileName : public ::testing::TestWithParam<IndexCase> {};

TEST_P(IndexFileName, PutsTheIndexFolderBeforeTheName) {
  EXPECT_STREQ(GetParam().expected, GetIndexFileNameFromMJPGFileName(GetParam().path));
}

INSTANTIATE_TEST_SUITE_P(Table, IndexFileName,
                         ::testing::Values(IndexCase{"/rec/cam1/f001.mjpg", "/rec/cam1/Index/f001.Idx"},
                                           IndexCase{"rec/f.a.mjpg", "rec/Index/f.a.Idx"},
                                           IndexCase{"/rec/cam1/noext", "/rec/cam1/Index/noext"},
                                           IndexCase{"/f001.mjpg", ""},
                                           IndexCase{"f001.mjpg", ""},
                                           IndexCase{"", ""}));

}  // namespace
