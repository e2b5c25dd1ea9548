// The memory of entries left behind by writes that missed memcached, against
// the namespace's memcached.
#include "Common/MemcachedStaleEntries.h"

#include <gtest/gtest.h>

#include <string>

#include "RegistryTestSupport.h"
#include "support/TestSupport.h"

namespace {

struct BoundCase {
  const char* name;
  size_t noted;
  bool othersKept;
};

class MemcachedStaleEntriesTest : public testing::TestWithParam<BoundCase> {};

// The memory is bounded: past its bound it becomes one flush, so no key is
// forgotten, and below it the other entries of the cache stay.
TEST_P(MemcachedStaleEntriesTest, EveryNotedEntryGoesAndOnlyThoseUpToTheBound) {
  REQUIRE_TEST_NAMESPACE();
  quorl_test::RawMemcached cache;
  const std::string token = quorl_test::UniqueToken("stale");
  const std::string first = token + "-0", other = token + "-other";
  ASSERT_TRUE(cache.Set(first, "old"));
  ASSERT_TRUE(cache.Set(other, "kept"));
  MemcachedStaleEntries stale;
  for (size_t i = 0; i < GetParam().noted; ++i) {
    std::string key = token + "-" + std::to_string(i);
    stale.Note(key.data(), key.size());
  }
  ASSERT_EQ(MEMCACHED_SUCCESS, stale.Remove(cache.Handle()));
  EXPECT_FALSE(cache.Get(first));
  EXPECT_EQ(GetParam().othersKept, cache.Get(other).has_value());
  // Nothing is left to remove: the next removal sends nothing.
  ASSERT_TRUE(cache.Set(first, "new"));
  ASSERT_EQ(MEMCACHED_SUCCESS, stale.Remove(cache.Handle()));
  EXPECT_EQ("new", cache.Get(first).value_or(""));
}

INSTANTIATE_TEST_SUITE_P(Bound, MemcachedStaleEntriesTest,
                         testing::Values(BoundCase{"OneKey", 1, true},
                                         BoundCase{"AtTheBound", MemcachedStaleEntries::kMaxKeys, true},
                                         BoundCase{"PastTheBound", MemcachedStaleEntries::kMaxKeys + 1, false}),
                         [](const testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

}  // namespace
