/*
 * Checks the checked allocator: Malloc returns a 128-byte aligned block with three 64-bit header
 * words in front of it (guard, requested length and a distance), and Free checks those words
 * before releasing. MemReAllocEx and MemFreeEx take the pointer by reference and replace or clear
 * it, and MemAlign rounds a size up to a multiple of 128. Damaged headers and foreign pointers are
 * logged and refused, and the block is left allocated.
 */
#include "Common/CheckedMemory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/TestSupport.h"

using quorl_test::StdoutCapture;

namespace {

// The value the tests expect in the guard word; Free refuses a block whose guard differs even by
// one.
constexpr uint64_t kGuard = 0x12345678;

// The header word `before` 64-bit words in front of a block (1 = distance,
// 2 = length, 3 = guard).
uint64_t& HeaderWord(void* block, int before) { return static_cast<uint64_t*>(block)[-before]; }

bool AllBytesAre(const void* p, size_t n, unsigned char value) {
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != value) return false;
  return true;
}

struct AllocCase {
  unsigned long size;
  int zero;
};

class MallocLayout : public ::testing::TestWithParam<AllocCase> {};

TEST_P(MallocLayout, AlignsAndWritesTheHeader) {
  const AllocCase& c = GetParam();
  void* block = Malloc(c.size, c.zero);
  ASSERT_NE(nullptr, block);
  // Each size, including 1 and odd sizes, yields a block aligned to 128.
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 128);
  EXPECT_EQ(kGuard, HeaderWord(block, 3));
  EXPECT_EQ(c.size, HeaderWord(block, 2));
  // 24 is the three 8-byte header words, and 151 = 24 + 127, the most that rounding up to 128 can
  // add.
  EXPECT_GE(HeaderWord(block, 1), 24u);
  EXPECT_LE(HeaderWord(block, 1), 151u);
  if (c.zero) {
    EXPECT_TRUE(AllBytesAre(block, c.size, 0));
  }
  memset(block, 0xAB, c.size);  // every byte is the caller's (ASan checks the end)
  EXPECT_TRUE(Free(block));
}

INSTANTIATE_TEST_SUITE_P(Sizes, MallocLayout,
                         ::testing::Values(AllocCase{1, 1}, AllocCase{1, 0}, AllocCase{127, 1}, AllocCase{128, 0},
                                           AllocCase{129, 1}, AllocCase{1 << 20, 1}, AllocCase{(1 << 20) + 3, 0}));

TEST(Malloc, SizeZeroIsNullWithoutMessage) {
  StdoutCapture out;
  // Size 0 is not an error: null with no log line.
  EXPECT_EQ(nullptr, Malloc(0, 1));
  EXPECT_EQ("", out.Finish());
}

TEST(Malloc, SizeThatWouldWrapTheUnderlyingRequestFails) {
  // Adding up to 151 bytes of header and alignment to these sizes would wrap an unsigned long
  // (ULONG_MAX - 150 still does), so Malloc must refuse rather than allocate a tiny block.
  for (unsigned long size : {ULONG_MAX, ULONG_MAX - 150}) {
    StdoutCapture out;
    EXPECT_EQ(nullptr, Malloc(size, 0));
    EXPECT_NE(std::string::npos, out.Finish().find("MemAllocateFailed")) << size;
  }
}

TEST(Free, NullIsFalse) { EXPECT_FALSE(Free(nullptr)); }

// A block whose header was overwritten: Free must not hand anything to free().
struct Damage {
  const char* name;
  int word;
  uint64_t value;
};

class DamagedHeader : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedHeader, IsLoggedAndLeftAlone) {
  const Damage& d = GetParam();
  void* block = Malloc(64, 1);
  ASSERT_NE(nullptr, block);
  // Saved so the word can be restored below and the block freed normally.
  uint64_t saved = HeaderWord(block, d.word);
  HeaderWord(block, d.word) = d.value;

  StdoutCapture out;
  EXPECT_FALSE(Free(block));
  EXPECT_NE(std::string::npos, out.Finish().find("============[Error]Free() invalid boundary flag==========="));

  // Still allocated: repairing it and freeing it properly works (ASan would
  // report the write as a use after free otherwise).
  HeaderWord(block, d.word) = saved;
  EXPECT_TRUE(Free(block));
}

INSTANTIATE_TEST_SUITE_P(Words, DamagedHeader,
                         ::testing::Values(Damage{"guard", 3, 0x12345679}, Damage{"distanceAbove151", 1, 152},
                                           Damage{"distanceBelowHeader", 1, 23}),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST(Free, ForeignPointerIsRefused) {
  alignas(128) static unsigned char arena[256] = {};
  StdoutCapture out;
  // The 24 bytes in front of arena + 128 are zero, so the guard word does not match.
  EXPECT_FALSE(Free(arena + 128));
  EXPECT_NE(std::string::npos, out.Finish().find("invalid boundary flag"));
}

// A ten-letter block, the starting point of the resize cases.
class TenLetters : public ::testing::Test {
 protected:
  void SetUp() override {
    block = Malloc(10, 0);
    ASSERT_NE(nullptr, block);
    memcpy(block, "abcdefghij", 10);
  }
  // Also runs with block null, after the failed-growth case has cleared it.
  void TearDown() override { MemFreeEx(block); }
  char* Text() { return static_cast<char*>(block); }
  void* block = nullptr;
};

TEST_F(TenLetters, GrowWithZeroKeepsLettersAndClearsTheRest) {
  MemReAllocEx(block, 20, 1);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % 128);
  // The header records the new length 20.
  EXPECT_EQ(20u, HeaderWord(block, 2));
  EXPECT_EQ(0, memcmp(Text(), "abcdefghij", 10));
  EXPECT_TRUE(AllBytesAre(Text() + 10, 10, 0));
}

TEST_F(TenLetters, GrowWithoutZeroKeepsLetters) {
  MemReAllocEx(block, 1000, 0);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(0, memcmp(Text(), "abcdefghij", 10));
  memset(Text() + 10, 'x', 990);
}

TEST_F(TenLetters, ShrinkWithZeroStaysInPlaceAndClearsOnlySizeBytes) {
  void* before = block;
  MemReAllocEx(block, 8, 1);
  EXPECT_EQ(before, block);
  // Shrinking keeps the block and its recorded length 10; zero fill clears only the first 8 bytes,
  // so "ij" survives.
  EXPECT_EQ(10u, HeaderWord(block, 2));
  EXPECT_TRUE(AllBytesAre(block, 8, 0));
  EXPECT_EQ(0, memcmp(Text() + 8, "ij", 2));
}

TEST_F(TenLetters, GrowthThatCannotBeHadFreesAndClearsTheReference) {
  // A growth that cannot be had releases the old block and sets the reference to null, so the ten
  // letters are lost.
  MemReAllocEx(block, ULONG_MAX - 10, 0);
  EXPECT_EQ(nullptr, block);
}

TEST(MemReAllocEx, NullBlockAllocatesOneByteMore) {
  void* block = nullptr;
  MemReAllocEx(block, 16, 1);
  ASSERT_NE(nullptr, block);
  // With a null block, a request of 16 records a length of 17, all zero.
  EXPECT_EQ(17u, HeaderWord(block, 2));
  EXPECT_TRUE(AllBytesAre(block, 17, 0));
  MemFreeEx(block);
  EXPECT_EQ(nullptr, block);
}

TEST(MemReAllocEx, ForeignPointerIsLoggedAndLeftUnchanged) {
  alignas(128) static unsigned char arena[256] = {};
  void* block = arena + 128;
  StdoutCapture out;
  MemReAllocEx(block, 500, 1);
  // A foreign block is not reallocated: the failure is logged and the reference still points at
  // the arena.
  EXPECT_NE(std::string::npos, out.Finish().find("============MemReAllocEx():MemAllocateFailed==========="));
  EXPECT_EQ(arena + 128, block);
}

TEST(MemReAllocEx, TypedBufferIsAccepted) {
  char* text = nullptr;
  // A char* is accepted as well as void*; zero fill makes the new buffer an empty C string.
  MemReAllocEx(text, 4, 1);
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("", text);
  MemFreeEx(text);
  EXPECT_EQ(nullptr, text);
}

TEST(MemAlign, RoundsUpToMultiplesOf128) {
  // 0 stays 0, and 1000 rounds up to 1024, the next multiple of 128 (8 x 128).
  const unsigned long cases[][2] = {{0, 0}, {1, 128}, {127, 128}, {128, 128}, {129, 256}, {1000, 1024}};
  for (const auto& c : cases) EXPECT_EQ(c[1], MemAlign(c[0])) << c[0];
}

}  // namespace
