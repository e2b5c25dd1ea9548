#include <gtest/gtest.h>

#include <string>

#include "Common/Str.h"

namespace {

TEST(StrFormat, FormatsLikePrintf) {
  EXPECT_EQ(str::Format("%d-%s-%02X", 5, "x", 10), "5-x-0A");
  EXPECT_EQ(str::Format<char>("%%"), "%");
}

class StrFormatLength : public testing::TestWithParam<size_t> {};

// Around the 1024-byte first buffer, and up to the 2 MiB limit.
TEST_P(StrFormatLength, ReturnsEveryCharacter) {
  std::string text(GetParam(), 'x');
  text.back() = 'y';
  EXPECT_EQ(str::Format("%s", text.c_str()), text);
}

INSTANTIATE_TEST_SUITE_P(Lengths, StrFormatLength, testing::Values(1022, 1023, 1024, 1025, 4096, 2097151));

TEST(StrFormat, ResultAbove2MiBGivesTheFormatText) {
  std::string text(2097152, 'x');
  EXPECT_EQ(str::Format("<%s>", text.c_str()), "<%s>");
  EXPECT_EQ(str::Format("%s", text.c_str()), "%s");
}

TEST(StrFormat, EmbeddedNulKeepsTheFullLength) {
  EXPECT_EQ(str::Format("a%cb", 0), std::string("a\0b", 3));
}

}  // namespace
