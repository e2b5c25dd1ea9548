/*
 * Checks the case-insensitive compare helpers and the numeric text parsers against fixed inputs,
 * and checks that memicmp and _memicmp give the same answer.
 */
#include "CommonL/TextCompat.h"

#include <gtest/gtest.h>

namespace {

TEST(memicmp, FoldsOnlyAsciiLettersAndReturnsTheUnfoldedDifference) {
  EXPECT_EQ(0, memicmp("HeLLo", "hEllO", 5));
  // Letters are not folded before subtracting when they differ, so the result is the raw byte
  // difference 0x61 - 0x42 = 31, not 'a' - 'b'.
  EXPECT_EQ(0x61 - 0x42, memicmp("a", "B", 1));
  EXPECT_EQ(0, memicmp("abcX", "ABCy", 3));             // stops after n bytes
  EXPECT_EQ(0xE9 - 0xC9, memicmp("\xE9", "\xC9", 1));  // no folding outside A-Z
  EXPECT_EQ('[' - '{', memicmp("[", "{", 1));          // 0x5B and 0x7B differ by 32 but are no letters
  EXPECT_EQ(0, memicmp("x", "y", 0));
  EXPECT_EQ(_memicmp("abD", "ABc", 3), memicmp("abD", "ABc", 3));
}

TEST(StrCmpNI, ComparesWithoutCaseUpToN) {
  EXPECT_EQ(0, StrCmpNI("Content-Length: 5", "content-length", 14));
  EXPECT_NE(0, StrCmpNI("Content", "Contest", 7));
}

struct NumericCase {
  const char* text;
  BOOL numeric;
  int dot;  // -1: left as it was
};

TEST(IsNumeric, Table) {
  // Leading digits are enough, so "12abc" counts as numeric; "-7" is accepted while "-0" and ""
  // are refused.
  const NumericCase cases[] = {
      {"0", TRUE, 0},   {"3.5", TRUE, 1},   {"12abc", TRUE, 0}, {"abc", FALSE, -1},
      {"-0", FALSE, -1}, {"", FALSE, -1},   {"0.0", TRUE, 1},   {"-7", TRUE, 0},
  };
  for (const NumericCase& c : cases) {
    // Starting from -1 lets the refused rows show that IsNumeric never wrote the dot output.
    int dot = -1;
    EXPECT_EQ(c.numeric, IsNumeric(c.text, &dot)) << c.text;
    EXPECT_EQ(c.dot, dot) << c.text;
  }
  EXPECT_TRUE(IsNumeric("4", nullptr));
  // A null text is refused rather than read.
  EXPECT_FALSE(IsNumeric(nullptr, nullptr));
}

TEST(_ttof, ReadsTheLeadingNumber) {
  EXPECT_DOUBLE_EQ(2.5, _ttof("2.5kg"));
  EXPECT_DOUBLE_EQ(0, _ttof("x"));
}

}  // namespace
