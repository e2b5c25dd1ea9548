#include "CommonL/IntBytes.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

std::vector<int> Bytes(const BYTE* p, int n) { return std::vector<int>(p, p + n); }

TEST(PackInt, WritesLowBitsMostSignificantFirst) {
  BYTE out[8] = {};
  PackIntInto2Bytes(out, 0x12345);
  EXPECT_EQ((std::vector<int>{0x23, 0x45}), Bytes(out, 2));
  PackIntInto4Bytes(out, 0xFEDCBA98);
  EXPECT_EQ((std::vector<int>{0xFE, 0xDC, 0xBA, 0x98}), Bytes(out, 4));
  PackIntInto8Bytes(out, 1, 0x102, -1, 3, 4, 5, 6, 0x7F7);
  EXPECT_EQ((std::vector<int>{1, 2, 0xFF, 3, 4, 5, 6, 0xF7}), Bytes(out, 8));
}

TEST(ReadInt, ReadsBigEndianUnsigned) {
  const BYTE in[4] = {0xFF, 0xFE, 0x01, 0x02};
  EXPECT_EQ(0xFFFEu, ReadIntFrom2Bytes(in));
  EXPECT_EQ(0xFFFE0102u, ReadIntFrom4Bytes(in));
}

TEST(IsBitSet, GivesTheMaskedValueAndNeverShiftsOutOfRange) {
  EXPECT_EQ(0x10u, IsBitSet(0x30, 4));
  EXPECT_EQ(0x80000000u, IsBitSet(0x80000000u, 31));
  EXPECT_EQ(0u, IsBitSet(0x2F, 4));
  EXPECT_EQ(0u, IsBitSet(0xFFFFFFFFu, 32));
  EXPECT_EQ(0u, IsBitSet(0xFFFFFFFFu, -1));
}

TEST(Sign, IsMinusOneZeroOrOne) {
  EXPECT_EQ(-1, Sign(INT_MIN));
  EXPECT_EQ(0, Sign(0));
  EXPECT_EQ(1, Sign(7));
  EXPECT_EQ(-1, Sign(LONG_MIN));
  EXPECT_EQ(1, Sign(LONG_MAX));
  EXPECT_EQ(LONG_MAX, abs64(-LONG_MAX));
  EXPECT_EQ(5L, abs64(5));
}

}  // namespace
