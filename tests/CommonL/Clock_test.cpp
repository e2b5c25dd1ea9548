#include "CommonL/Clock.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CommonL/FakeClockSeam.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

const char* const kFreshProcessVariable = "QUORL_CLOCK_FRESH_PROCESS";

// Runs the named test of this file again in a new process, where no clock
// call has been made yet; its first step there is the call under test.
void RunInFreshProcess(const std::string& test, const std::string& firstCall) {
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string command = std::string(kFreshProcessVariable) + "=" + firstCall + " '" + self + "' --gtest_filter=" +
                        test + " > /dev/null";
  EXPECT_EQ(0, system(command.c_str())) << command;
}

struct FirstCallCase {
  const char* name;
  ULONGLONG (*firstCall)();
};

ULONGLONG TickFirst() { return GetTickCount(); }

const FirstCallCase kFirstCalls[] = {{"tick", TickFirst}, {"nanos", getTimestampNanosecs}};

TEST(TickCount, CountsFromTheFirstCallInTheProcess) {
  const char* fresh = getenv(kFreshProcessVariable);
  if (!fresh) {
    for (const FirstCallCase& c : kFirstCalls) RunInFreshProcess("TickCount.CountsFromTheFirstCallInTheProcess", c.name);
    return;
  }
  FakeClock clock;
  FakeClock::SetMonotonic({5000, 250000000});
  for (const FirstCallCase& c : kFirstCalls) {
    if (std::string(c.name) == fresh) {
      EXPECT_EQ(0u, c.firstCall());
    }
  }
  FakeClock::SetMonotonic({5001, 484567899});  // 1234.567899 ms later
  EXPECT_EQ(1234567899u, getTimestampNanosecs());
  EXPECT_EQ(1234u, GetTickCount());
  // The Win32 tick is 32 bits wide and wraps after 2^32 ms.
  FakeClock::SetMonotonic({5000 + 4294967, 296000000 + 250000000 + 7000000});
  EXPECT_EQ(7u, GetTickCount());
  EXPECT_EQ(4294967303ull * 1000000, getTimestampNanosecs());
}

TEST(TickCount, RealClockRunsForward) {
  DWORD first = GetTickCount();
  ULONGLONG nanos = getTimestampNanosecs();
  struct timespec pause = {0, 20000000};
  nanosleep(&pause, nullptr);
  EXPECT_GE(GetTickCount() - first, 20u);
  EXPECT_GE(getTimestampNanosecs() - nanos, 20000000u);
}

TEST(TimeGetTime, BootClockInMillisecondsCutTo32Bits) {
  FakeClock clock;
  FakeClock::SetBoottime({12, 345678901});
  EXPECT_EQ(12345u, timeGetTime());
  FakeClock::SetBoottime({4294968, 500000000});  // 4294968500 ms
  EXPECT_EQ(1204u, timeGetTime());
}

TEST(WallClock, ReadsTheRealtimeClock) {
  FakeClock clock;
  FakeClock::SetRealtime(1234567890, 987000000);
  struct timespec now = CurrentWallClock();
  EXPECT_EQ(1234567890, now.tv_sec);
  EXPECT_EQ(987000000, now.tv_nsec);
}

TEST(LocalTime, FollowsAChangedZoneWithoutTheCallerAskingForIt) {
  setenv("TZ", "UTC0", 1);
  tzset();
  struct tm fields;
  ASSERT_TRUE(LocalBrokenDownTime(0, &fields));
  EXPECT_EQ(0, fields.tm_hour);
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ASSERT_TRUE(LocalBrokenDownTime(0, &fields));
  EXPECT_EQ(1, fields.tm_hour);
  ASSERT_TRUE(LocalBrokenDownTime(1625097600, &fields));  // 2021-07-01 00:00 UTC, summer time
  EXPECT_EQ(2, fields.tm_hour);
}

// Listener threads stamp frames in local time while others read the clock:
// every conversion reads the zone anew, and the C library's record of it is
// shared by the process. scripts/test runs this program under the thread
// sanitizer too, which reports any reading of the zone outside our lock.
TEST(LocalTime, ThreadsConvertAtOnce) {
  const time_t summer = 1625097600;  // 2021-07-01 00:00 UTC, far from a change of offset
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (time_t i = 0; i < 200; ++i) {
        struct tm fields;
        if (!LocalBrokenDownTime(summer + i, &fields) || LocalMakeTime(&fields) != summer + i) ++wrong;
        ZoneStandardSecondsWest();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
