// The memory of entries left behind by writes that missed memcached, against
// the namespace's memcached.
#include "Common/MemcachedStaleEntries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "RegistryTestSupport.h"
#include "support/LoopbackPeer.h"
#include "support/Polling.h"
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

struct MissCase {
  const char* name;
  bool clear;  // a clear missed the server, else a write of the entry
};

class MemcachedStaleEntriesRemoval : public testing::TestWithParam<MissCase> {};

// One client removes at a time while memcached does not answer; another
// neither waits for it nor reads the entry meanwhile (after a missed clear,
// no entry at all: the flush owed is still on its way), and a write that
// misses the server meanwhile is not forgotten when the removal that began
// before it ends.
TEST_P(MemcachedStaleEntriesRemoval, NoOneWaitsForItAndALaterMissStaysRemembered) {
  REQUIRE_TEST_NAMESPACE();
  quorl_test::RawMemcached remover, other;
  const std::string key = quorl_test::UniqueToken("removing");
  const std::string unwritten = key + "-unwritten";
  ASSERT_TRUE(remover.Set(key, "old"));
  MemcachedStaleEntries stale;
  if (GetParam().clear)
    stale.NoteAll();
  else
    stale.Note(key.data(), key.size());
  auto frozen = std::make_unique<quorl_test::FrozenMemcached>();
  ASSERT_TRUE(frozen->Frozen());
  std::atomic<pid_t> removing{0};
  quorl_test::ScopedThread removal([&] {
    removing = quorl_test::CurrentThreadId();
    stale.Remove(remover.Handle());
  });
  ASSERT_TRUE(quorl_test::WaitFor([&] { return removing != 0 && quorl_test::AsleepInPoll(removing); }));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MEMCACHED_SUCCESS, stale.Remove(other.Handle()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(MEMCACHED_DEFAULT_TIMEOUT / 2));
  EXPECT_TRUE(stale.MayBeStale(key.data(), key.size()));
  EXPECT_EQ(GetParam().clear, stale.MayBeStale(unwritten.data(), unwritten.size()));
  stale.Note(key.data(), key.size());
  frozen.reset();
  removal.Join();
  EXPECT_TRUE(stale.MayBeStale(key.data(), key.size())) << "the later miss was forgotten";
  ASSERT_EQ(MEMCACHED_SUCCESS, stale.Remove(other.Handle()));
  EXPECT_FALSE(stale.MayBeStale(key.data(), key.size()));
  EXPECT_FALSE(stale.MayBeStale(unwritten.data(), unwritten.size()));
  EXPECT_FALSE(other.Get(key));
}

INSTANTIATE_TEST_SUITE_P(Missed, MemcachedStaleEntriesRemoval,
                         testing::Values(MissCase{"Write", false}, MissCase{"Clear", true}),
                         [](const testing::TestParamInfo<MissCase>& info) { return info.param.name; });

}  // namespace
