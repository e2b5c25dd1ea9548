#include "Common/StringUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(StringUtil, EncodeSQLStringDoublesEverySingleQuote) {
  EXPECT_STREQ(EncodeSQLString("O'Brien"), "O''Brien");
  EXPECT_STREQ(EncodeSQLString("'; drop table x; --'"), "''; drop table x; --''");
  EXPECT_STREQ(EncodeSQLString("plain"), "plain");
  EXPECT_STREQ(EncodeSQLString(nullptr), "");
}

struct BoolCase {
  const char* text;
  int expected;
};

const BoolCase kBools[] = {
    {"1", 1}, {"TRUE", 1}, {"True", 1}, {"true", 1}, {"-3", 1}, {"12abc", 1},
    {"0", 0}, {"yes", 0},  {"", 0},     {"truex", 0}, {" 0", 0}, {nullptr, 0},
};

class StringToBoolCases : public testing::TestWithParam<BoolCase> {};

TEST_P(StringToBoolCases, NonZeroNumberOrTrue) { EXPECT_EQ(StringToBool(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, StringToBoolCases, testing::ValuesIn(kBools));

struct HexCase {
  const char* text;
  LONGLONG expected;
};

const HexCase kHex[] = {
    {"1F", 31}, {"1f", 31}, {"0x1F", 0}, {"ffz", 255}, {"", 0}, {"7fffffffffffffff", 0x7fffffffffffffffLL},
    {"10000000000000001", 1},  // wraps past 64 bits instead of overflowing
};

class HexToLongCases : public testing::TestWithParam<HexCase> {};

TEST_P(HexToLongCases, ReadsLeadingHexDigits) { EXPECT_EQ(HexToLong(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Table, HexToLongCases, testing::ValuesIn(kHex));

TEST(StringUtil, CaseInsensitiveCompare) {
  const char* same = "abc";
  EXPECT_EQ(case_insensitive_strcmp(nullptr, "a"), 1);
  EXPECT_EQ(case_insensitive_strcmp("a", nullptr), 1);
  EXPECT_EQ(case_insensitive_strcmp(same, same), 0);
  EXPECT_EQ(case_insensitive_strcmp("HeLLo", "hello"), 0);
  EXPECT_EQ(case_insensitive_strcmp("abd", "ABC"), 1);
  EXPECT_EQ(case_insensitive_strcmp("ab", "abc"), -'c');
}

TEST(StringUtil, NumberTexts) {
  EXPECT_STREQ(IntToCString(-42, 0), "-42");
  EXPECT_STREQ(Int64ToCString(-9000000000LL, 0), "-9000000000");
  EXPECT_STREQ(DblToCString(0.5), "0.5");
  EXPECT_STREQ(DblToCString(0.1), "0.10000000000000000555");
}

TEST(StringUtil, OleConversionsCopy) {
  char text[] = "abc";
  CString target;
  OLE2CString(text, target);
  EXPECT_STREQ(target, "abc");
  EXPECT_STREQ(OLE2CString(static_cast<const char*>(text)), "abc");
  char* copy = CString2OLE(target);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc");
  EXPECT_NE(copy, static_cast<LPCTSTR>(target));
  free(copy);
  EXPECT_STREQ(UTF8Conversion("p\xC3\xA4"), "p\xC3\xA4");
}

TEST(StringUtil, ReplaceCharUpToTheNul) {
  char text[] = "a.b.c\0.";
  ReplaceChar(text, '.', '/');
  EXPECT_STREQ(text, "a/b/c");
  EXPECT_EQ(text[6], '.');
  ReplaceChar(nullptr, '.', '/');
}

}  // namespace
