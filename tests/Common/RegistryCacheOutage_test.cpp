// The registry with its memcached stopped part-way: every answer then comes
// from the settings database and stays correct.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "Common/DvrRegistry.h"
#include "Common/MemcachedAvailability.h"
#include "Common/Registry.h"
#include "Common/RegistryApi.h"
#include "CommonL/FakeClockSeam.h"
#include "RegistryTestSupport.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::CachedEntry;
using quorl_test::MemcachedOutage;
using quorl_test::SeedValue;

class RegistryCacheOutageTest : public testing::Test {
 public:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    path = "SOFTWARE\\DRX Tech\\" + quorl_test::UniqueToken("Out");
  }
  DWORD Read(const char* name) {
    CRegistry registry;
    registry.ChangeNode(path.c_str(), nullptr, 0, KEY_ALL_ACCESS);
    return registry.ReadIntValue(name, 99);
  }
  void Write(const char* name, DWORD value) {
    CRegistry registry;
    registry.ChangeNode(path.c_str(), nullptr, 0, KEY_ALL_ACCESS);
    ASSERT_EQ(ERROR_SUCCESS, registry.WriteValue(name, value));
  }
  // Six threads reading for span, as six analytics clients do; counts reads
  // that did not give expected. longest: the longest single read.
  int ReadInSixThreads(const char* name, DWORD expected, std::chrono::milliseconds span, int* reads,
                       std::chrono::milliseconds* longest = nullptr) {
    using std::chrono::steady_clock;
    std::atomic<int> wrong{0}, done{0};
    std::atomic<steady_clock::duration::rep> slowest{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&] {
        for (auto end = steady_clock::now() + span; steady_clock::now() < end; ++done) {
          auto start = steady_clock::now();
          if (Read(name) != expected) ++wrong;
          auto took = (steady_clock::now() - start).count();
          for (auto seen = slowest.load(); took > seen && !slowest.compare_exchange_weak(seen, took);) {
          }
        }
      });
    for (std::thread& thread : threads) thread.join();
    if (reads) *reads = done.load();
    if (longest)
      *longest = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::duration(slowest.load()));
    return wrong.load();
  }
  std::string path;
};

std::string Joined(const std::vector<std::string>& messages) {
  std::string text;
  for (const std::string& message : messages) text += message + "\n";
  return text;
}

TEST_F(RegistryCacheOutageTest, ValuesWrittenWhileTheCacheIsDownAreReadBackCorrectly) {
  Write("Port", 1);
  ASSERT_EQ(1u, Read("Port"));
  {
    MemcachedOutage outage;
    EXPECT_EQ(1u, Read("Port"));
    Write("Port", 2);
    EXPECT_EQ(2u, Read("Port"));
    EXPECT_EQ(99u, Read("Absent"));
  }
  ASSERT_TRUE(quorl_test::WaitUntilTheCacheAnswers());
  EXPECT_EQ(2u, Read("Port"));  // the restarted cache is empty: no stale entry
  EXPECT_EQ("dword:2", CachedEntry("'Local Machine','" + path + "\\','Port'").value_or(""));
}

// Each read would otherwise log its failed cache lookups and writes: hundreds
// of entries a second.
TEST_F(RegistryCacheOutageTest, AnOutageIsReportedOnceWhenFoundAndOnceWhenOver) {
  Write("Port", 5);
  // The library's clock, past any report an earlier test of this program
  // made, moves only when the test says.
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  quorl_test::FakeClock clock;
  quorl_test::FakeClock::SetMonotonicMs(now.tv_sec * 1000ll + 10 * MemcachedAvailability::kReportEveryMs);
  int wrong = 0, reads = 0, moreReads = 0;
  std::vector<std::string> logged = quorl_test::OwnLoggedDuring([&] {
    {
      MemcachedOutage outage;
      wrong += ReadInSixThreads("Port", 5, std::chrono::milliseconds(500), &reads);
      // The server is tried again, and found down again.
      quorl_test::FakeClock::AdvanceMonotonicMs(MemcachedAvailability::kLeaveAloneMs);
      wrong += ReadInSixThreads("Port", 5, std::chrono::milliseconds(500), &moreReads);
    }
    quorl_test::FakeClock::AdvanceMonotonicMs(MemcachedAvailability::kLeaveAloneMs);
    ASSERT_TRUE(quorl_test::WaitUntilTheCacheAnswers());
  });
  EXPECT_EQ(0, wrong);
  EXPECT_GE(reads + moreReads, 12);
  EXPECT_EQ(1u, quorl_test::Holding(logged, "memcached is down").size()) << Joined(logged);
  EXPECT_EQ(1u, quorl_test::Holding(logged, "memcached is back").size()) << Joined(logged);
  EXPECT_EQ(2u, logged.size()) << reads + moreReads << " reads:\n" << Joined(logged);
}

// A write made while memcached is known down, right after one of its answers
// timed out, goes to the settings database only; the entry it would have
// changed stays in the server, which was only busy, and never expires.
struct WriteCase {
  const char* name;
  void (*write)(CRegistry& registry);
  DWORD readBack;
};

class StaleEntryTest : public RegistryCacheOutageTest, public testing::WithParamInterface<WriteCase> {};

TEST_P(StaleEntryTest, AWriteThatMissedABusyCacheLeavesNoOlderValueThere) {
  CRegistry registry;
  registry.ChangeNode(path.c_str(), nullptr, 0, KEY_ALL_ACCESS);
  ASSERT_EQ(ERROR_SUCCESS, registry.WriteValue("Port", 1u));
  ASSERT_EQ(1u, registry.ReadIntValue("Port", 99));
  const std::string storedKey = quorl_test::StoredKey("'Local Machine','" + path + "\\','Port'");
  quorl_test::RawMemcached otherProcess;
  ASSERT_EQ("dword:1", otherProcess.Get(storedKey).value_or(""));
  {
    quorl_test::FrozenMemcached frozen;
    ASSERT_TRUE(frozen.Frozen());
    EXPECT_EQ(1u, registry.ReadIntValue("Port", 99));  // from the database, once the cache timed out
    ASSERT_TRUE(MemcachedAvailability::Process().KnownDown());
    GetParam().write(registry);
  }
  ASSERT_TRUE(quorl_test::WaitUntilTheCacheAnswers());
  EXPECT_NE("dword:1", otherProcess.Get(storedKey).value_or("")) << "what every other process reads";
  EXPECT_EQ(GetParam().readBack, registry.ReadIntValue("Port", 99));
  EXPECT_EQ(GetParam().readBack, Read("Port"));
}

const WriteCase kWrites[] = {
    {"WriteValue", [](CRegistry& r) { EXPECT_EQ(ERROR_SUCCESS, r.WriteValue("Port", 2u)); }, 2},
    {"DeleteValue", [](CRegistry& r) { EXPECT_EQ(1, r.DeleteValue("Port")); }, 99},
    {"ClearKey", [](CRegistry& r) { EXPECT_EQ(1, r.ClearKey()); }, 99},
};
INSTANTIATE_TEST_SUITE_P(Writes, StaleEntryTest, testing::ValuesIn(kWrites),
                         [](const testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// A write that missed memcached leaves its entry to be removed, and then the
// server freezes while six threads read it. Each read waits for one request
// time-out at most, never for the others' in turn.
struct MissedWriteCase {
  const char* name;
  // Leaves "Port" (now 1) to be removed with memcached frozen; the value the
  // reads must give.
  DWORD (*miss)(RegistryCacheOutageTest& test, std::unique_ptr<quorl_test::FrozenMemcached>& frozen);
};

class MissedWriteTest : public RegistryCacheOutageTest, public testing::WithParamInterface<MissedWriteCase> {};

TEST_P(MissedWriteTest, ReadsDuringAFreezeWaitOneTimeOutAtMost) {
  Write("Port", 1);
  ASSERT_EQ(1u, Read("Port"));
  std::unique_ptr<quorl_test::FrozenMemcached> frozen;
  DWORD expected = GetParam().miss(*this, frozen);
  ASSERT_TRUE(frozen && frozen->Frozen());
  // Long enough for several trials of the server while it is known down.
  std::chrono::milliseconds longest{0};
  EXPECT_EQ(0, ReadInSixThreads("Port", expected, std::chrono::seconds(10), nullptr, &longest));
  const std::chrono::milliseconds timeOut(MEMCACHED_DEFAULT_TIMEOUT);
  // One time-out and the database read, never a second time-out behind it.
  EXPECT_LT(longest, timeOut * 3 / 2) << "reads waited for one another's time-outs";
  frozen.reset();
  ASSERT_TRUE(quorl_test::WaitUntilTheCacheAnswers());
  EXPECT_EQ(expected, Read("Port"));
}

const MissedWriteCase kMissedWrites[] = {
    // Written while the server counts as down: the reads try it now and then.
    {"WrittenWhileKnownDown",
     [](RegistryCacheOutageTest& test, std::unique_ptr<quorl_test::FrozenMemcached>& frozen) -> DWORD {
       frozen = std::make_unique<quorl_test::FrozenMemcached>();
       EXPECT_EQ(1u, test.Read("Port"));  // from the database, once the cache timed out
       EXPECT_TRUE(MemcachedAvailability::Process().KnownDown());
       test.Write("Port", 2);
       return 2;
     }},
    // Refused by a server that answers (too large): all six reads try it at once.
    {"RefusedByTheServer",
     [](RegistryCacheOutageTest& test, std::unique_ptr<quorl_test::FrozenMemcached>& frozen) -> DWORD {
       std::string key = "'Local Machine','" + test.path + "\\','Port'";
       std::string tooLarge(2 * 1024 * 1024, 'x');
       CMemcachedClient cache;
       EXPECT_EQ(0, cache.Set(key.data(), key.size(), tooLarge.data(), tooLarge.size(), 0));
       EXPECT_FALSE(MemcachedAvailability::Process().KnownDown());
       frozen = std::make_unique<quorl_test::FrozenMemcached>();
       return 1;
     }},
};
INSTANTIATE_TEST_SUITE_P(Freeze, MissedWriteTest, testing::ValuesIn(kMissedWrites),
                         [](const testing::TestParamInfo<MissedWriteCase>& info) { return info.param.name; });

TEST_F(RegistryCacheOutageTest, KeyExistenceAndValueQueriesStayCorrect) {
  SeedValue(path, "Name", "string:camera");
  MemcachedOutage outage;
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key));
  char text[16] = {0};
  DWORD length = sizeof text;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueEx(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &length));
  EXPECT_STREQ("camera", text);
  RegCloseKey(key);
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegOpenKeyEx(HKEY_LOCAL_MACHINE, (path + "\\None").c_str(), 0, KEY_READ, &key));
  CDvrRegistry dvr;
  EXPECT_EQ(1, dvr.ChangeNode(path.c_str(), nullptr, 0, KEY_READ));
  EXPECT_STREQ("camera", dvr.ReadStringValue("Name", ""));
  EXPECT_EQ(1, dvr.DeleteKey(path.c_str()));
  EXPECT_EQ(0, dvr.ChangeNode(path.c_str(), nullptr, 0, KEY_READ));
}

}  // namespace
