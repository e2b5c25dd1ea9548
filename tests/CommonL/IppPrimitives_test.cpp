#include "CommonL/IppPrimitives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/TestSupport.h"

namespace {

const Ipp8u* Bytes(const char* text) { return reinterpret_cast<const Ipp8u*>(text); }

struct FindCase {
  const char* data;
  const char* pattern;
  int index;
};

TEST(ippsFind_8u, FirstOccurrenceTable) {
  const FindCase cases[] = {
      {"xxabcabc", "abc", 2}, {"xxabcabc", "abd", -1}, {"aaab", "aab", 1},  // restart after a false start
      {"", "a", -1},          {"", "", -1},            {"abc", "", 0},
      {"ab", "abc", -1},      {"abc", "c", 2},
  };
  for (const FindCase& c : cases) {
    int index = 99;
    EXPECT_EQ(ippStsNoErr, ippsFind_8u(Bytes(c.data), int(strlen(c.data)), Bytes(c.pattern), int(strlen(c.pattern)),
                                       &index));
    EXPECT_EQ(c.index, index) << c.data << " / " << c.pattern;
  }
}

TEST(ippsFind_8u, BadArgumentsGiveTheirStatus) {
  int index = 0;
  EXPECT_EQ(ippStsNullPtrErr, ippsFind_8u(nullptr, 1, Bytes("a"), 1, &index));
  EXPECT_EQ(ippStsNullPtrErr, ippsFind_8u(Bytes("a"), 1, nullptr, 1, &index));
  EXPECT_EQ(ippStsNullPtrErr, ippsFind_8u(Bytes("a"), 1, Bytes("a"), 1, nullptr));
  EXPECT_EQ(ippStsLengthErr, ippsFind_8u(Bytes("a"), -1, Bytes("a"), 1, &index));
  EXPECT_EQ(ippStsLengthErr, ippsFind_8u(Bytes("a"), 1, Bytes("a"), -1, &index));
}

TEST(ippiSum_8u_C1R, AddsEveryPixelToTheGivenSum) {
  const Ipp8u image[6] = {1, 2, 3, 250, 251, 252};
  Ipp64f sum = 1000;
  EXPECT_EQ(ippStsNoErr, ippiSum_8u_C1R(image, 3, IppiSize{3, 2}, &sum));
  EXPECT_DOUBLE_EQ(1000 + 759, sum);
}

// Rows with padding are summed by their step: the padding is not image.
TEST(ippiSum_8u_C1R, PaddedRowsSkipThePadding) {
  REQUIRE_TEST_NAMESPACE();  // the level-2 message runs the assertion dialog
  const Ipp8u image[8] = {1, 2, 99, 99, 3, 4, 99, 99};
  Ipp64f sum = 0;
  quorl_test::StdoutCapture out;
  EXPECT_EQ(ippStsNoErr, ippiSum_8u_C1R(image, 4, IppiSize{2, 2}, &sum));
  EXPECT_NE(std::string::npos, out.Finish().find("Invalid Argument"));
  EXPECT_DOUBLE_EQ(10, sum);
}

TEST(ippsAndC_8u_I, ClearsTheTopBitOfLengthBytes) {
  Ipp8u buffer[4] = {0xFF, 0x80, 0x7F, 0xC1};
  EXPECT_EQ(ippStsNoErr, ippsAndC_8u_I(0xFF, buffer, 3));
  EXPECT_EQ(0x7F, buffer[0]);
  EXPECT_EQ(0x00, buffer[1]);
  EXPECT_EQ(0x7F, buffer[2]);
  EXPECT_EQ(0xC1, buffer[3]);
  EXPECT_EQ(ippStsNullPtrErr, ippsAndC_8u_I(0, nullptr, 1));
}

}  // namespace
