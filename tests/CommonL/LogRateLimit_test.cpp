// Repeated log lines held back within a period and counted into the next one.
#include "CommonL/LogRateLimit.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>

#include "CommonL/FakeClockSeam.h"
#include "support/Polling.h"
#include "support/TestSupport.h"

namespace {

class LogRateLimitTest : public testing::Test {
 protected:
  static constexpr ULONGLONG kPeriodMs = 60 * 1000;
  void SetUp() override {
    // Past the process's tick base, whatever the real clock read first.
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    quorl_test::FakeClock::SetMonotonicMs(now.tv_sec * 1000ll + 1000);
  }
  quorl_test::FakeClock clock;
  LogRateLimit limit{kPeriodMs};
};

TEST_F(LogRateLimitTest, FirstIsWrittenThenOneAPeriodWithTheCountHeldBack) {
  unsigned long heldBack = 99;
  ASSERT_TRUE(limit.Allow(&heldBack));
  EXPECT_EQ(0u, heldBack);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(limit.Allow());
  quorl_test::FakeClock::AdvanceMonotonicMs(kPeriodMs - 1);
  EXPECT_FALSE(limit.Due());
  EXPECT_FALSE(limit.Allow());
  quorl_test::FakeClock::AdvanceMonotonicMs(1);
  EXPECT_TRUE(limit.Due());
  ASSERT_TRUE(limit.Allow(&heldBack));
  EXPECT_EQ(6u, heldBack);
  EXPECT_FALSE(limit.Allow());
  quorl_test::FakeClock::AdvanceMonotonicMs(kPeriodMs);
  ASSERT_TRUE(limit.Allow(&heldBack));
  EXPECT_EQ(1u, heldBack) << "the count starts again after each written line";
}

TEST_F(LogRateLimitTest, DueCountsNothing) {
  EXPECT_TRUE(limit.Due());
  EXPECT_TRUE(limit.Due());
  ASSERT_TRUE(limit.Allow());
  EXPECT_FALSE(limit.Due());
  quorl_test::FakeClock::AdvanceMonotonicMs(kPeriodMs);
  unsigned long heldBack = 99;
  ASSERT_TRUE(limit.Allow(&heldBack));
  EXPECT_EQ(0u, heldBack);
}

TEST_F(LogRateLimitTest, MacroWritesTheLineWithItsCount) {
  REQUIRE_TEST_NAMESPACE();
  std::string token = quorl_test::UniqueToken("limited");
  auto messages = quorl_test::LoggedDuring([&] {
    for (int i = 0; i < 4; ++i) LOG_RATE_LIMITED(limit, LOGLEVEL_WARNING, "repeat %s %d", token.c_str(), i);
    quorl_test::FakeClock::AdvanceMonotonicMs(kPeriodMs);
    LOG_RATE_LIMITED(limit, LOGLEVEL_WARNING, "repeat %s %d", token.c_str(), 4);
  });
  auto ours = quorl_test::Holding(messages, token);
  ASSERT_EQ(2u, ours.size());
  EXPECT_EQ("repeat " + token + " 0", ours[0]);
  EXPECT_EQ("repeat " + token + " 4 (3 more not logged)", ours[1]);
}

// The first caller's clock reading stalls until the second caller has either
// been through the limit or waits on its lock; the second caller reads a
// later time meanwhile.
class StalledFirstReading {
 public:
  StalledFirstReading() : m_seam(Replacement()) {}
  static std::atomic<pid_t> first, second;
  static std::atomic<bool> firstHasRead, secondIsThrough;

 private:
  static int Read(clockid_t clock, struct timespec* now) {
    int result = s_clock.clockGetTime(clock, now);
    if (quorl_test::CurrentThreadId() != first) return result;
    firstHasRead = true;
    EXPECT_TRUE(quorl_test::WaitFor(
        [] { return secondIsThrough || (second != 0 && quorl_test::AsleepOnALock(second)); }, 10000));
    return result;
  }
  static SystemSeam Replacement() {
    s_clock = GetSystemSeam();  // the fake clock
    first = second = 0;
    firstHasRead = secondIsThrough = false;
    SystemSeam seam = s_clock;
    seam.clockGetTime = Read;
    return seam;
  }
  inline static SystemSeam s_clock;
  ScopedSystemSeam m_seam;
};
std::atomic<pid_t> StalledFirstReading::first, StalledFirstReading::second;
std::atomic<bool> StalledFirstReading::firstHasRead, StalledFirstReading::secondIsThrough;

// Two callers in the same period, the second reading the later time but
// taking the lock first: the first one's older reading must not make the line
// due again at once.
TEST_F(LogRateLimitTest, CallersRacingAtThePeriodsEndWriteOnce) {
  ASSERT_TRUE(limit.Allow());
  quorl_test::FakeClock::AdvanceMonotonicMs(kPeriodMs);
  StalledFirstReading stall;
  std::atomic<int> written{0};
  std::thread firstCaller([&] {
    StalledFirstReading::first = quorl_test::CurrentThreadId();
    written += limit.Allow();
  });
  std::thread secondCaller([&] {
    StalledFirstReading::second = quorl_test::CurrentThreadId();
    if (quorl_test::WaitFor([] { return StalledFirstReading::firstHasRead.load(); }, 10000)) {
      quorl_test::FakeClock::AdvanceMonotonicMs(1);
      written += limit.Allow();
    }
    StalledFirstReading::secondIsThrough = true;
  });
  firstCaller.join();
  secondCaller.join();
  EXPECT_EQ(1, written);
}

}  // namespace
