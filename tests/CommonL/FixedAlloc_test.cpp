#include "CommonL/FixedAlloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class FixedAllocTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kElementSize = 24;
  static constexpr uint32_t kPerBlock = 4;
  CFixedAlloc pool{kElementSize, kPerBlock};

  std::vector<char*> Take(int n) {
    std::vector<char*> taken;
    for (int i = 0; i < n; ++i) taken.push_back(static_cast<char*>(pool.Alloc()));
    return taken;
  }
};

TEST_F(FixedAllocTest, FreshBlockHandsOutAscendingAdjacentElements) {
  std::vector<char*> taken = Take(kPerBlock);
  for (uint32_t i = 1; i < kPerBlock; ++i) EXPECT_EQ(taken[i - 1] + kElementSize, taken[i]);
}

TEST_F(FixedAllocTest, LastFreedIsReusedFirst) {
  std::vector<char*> taken = Take(3);
  pool.Free(taken[0]);
  pool.Free(taken[2]);
  EXPECT_EQ(taken[2], pool.Alloc());
  EXPECT_EQ(taken[0], pool.Alloc());
  pool.Free(nullptr);  // ignored: the next element is still the block's fourth
  EXPECT_EQ(taken[2] + kElementSize, pool.Alloc());
}

// Elements of one block must not overlap the next block's, and writing a
// whole element must not disturb its neighbours (ASan checks the bounds).
TEST_F(FixedAllocTest, ElementsOfSeveralBlocksAreDistinctAndWritable) {
  std::vector<char*> taken = Take(3 * kPerBlock + 1);
  for (size_t i = 0; i < taken.size(); ++i) memset(taken[i], static_cast<int>(i), kElementSize);
  for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(static_cast<char>(i), taken[i][kElementSize - 1]);
}

TEST_F(FixedAllocTest, FreeAllStartsOverWithAFreshBlock) {
  Take(kPerBlock + 1);
  pool.FreeAll();
  std::vector<char*> taken = Take(2);
  EXPECT_EQ(taken[0] + kElementSize, taken[1]);
}

TEST(FixedAllocSmall, ElementTooSmallForTheLinkStillWorks) {
  CFixedAlloc pool(1, 0);
  void* a = pool.Alloc();
  void* b = pool.Alloc();
  EXPECT_NE(a, b);
  pool.Free(a);
  EXPECT_EQ(a, pool.Alloc());
}

}  // namespace
