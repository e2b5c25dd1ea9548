/*
 * Tests WaitForSingleObject and WaitForMultipleObjects on events, mutexes and semaphores. The
 * multi-wait cases use a zero timeout, so the result depends only on current states. It is the
 * lowest signalled index, WAIT_TIMEOUT when nothing is signalled, or WAIT_FAILED for bad counts or
 * mixed kinds. Single waits are tested for bad handles, a wake from another thread, timeouts and
 * interrupting signals. Events owns a set of auto-reset events built from a state list.
 */
#include "CommonL/Wait.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "CommonL/MutexHandle.h"
#include "CommonL/Semaphore.h"
#include "support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

struct Events {
  explicit Events(const std::vector<int>& states) {
    // A negative state stores a null entry, which the multi-wait must skip over.
    for (int set : states) handles.push_back(set < 0 ? nullptr : CreateEvent(nullptr, FALSE, set, nullptr));
  }
  ~Events() {
    for (HANDLE h : handles) CloseHandle(h);
  }
  std::vector<HANDLE> handles;
};

struct MultiCase {
  const char* name;
  std::vector<int> states;  // 1 set, 0 unset, -1 a NULL entry
  DWORD result;
};

class MultiWait : public ::testing::TestWithParam<MultiCase> {};

TEST_P(MultiWait, ReportsTheLowestSignalledIndex) {
  Events events(GetParam().states);
  // A timeout of 0 polls once, so the result reflects the states at the moment of the call.
  EXPECT_EQ(GetParam().result,
            WaitForMultipleObjects(DWORD(events.handles.size()), events.handles.data(), FALSE, 0));
}

INSTANTIATE_TEST_SUITE_P(Table, MultiWait,
                         ::testing::Values(MultiCase{"middle", {0, 1, 1}, 1}, MultiCase{"first", {1, 0, 1}, 0},
                                           MultiCase{"none", {0, 0, 0}, WAIT_TIMEOUT},
                                           MultiCase{"null_skipped", {-1, 0, 1}, 2},
                                           MultiCase{"only_nulls", {-1, -1}, WAIT_TIMEOUT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaitForMultipleObjects, OnlyTheReportedAutoResetEventIsReset) {
  Events events({0, 1, 1});
  // Index 1 is reported and, being auto-reset, is consumed; index 2 is signalled too but stays
  // set.
  EXPECT_EQ(1u, WaitForMultipleObjects(3, events.handles.data(), FALSE, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(events.handles[1], 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(events.handles[2], 0));
}

TEST(WaitForMultipleObjects, CountLimits) {
  // 1025 entries, one more than the largest accepted count of 1024.
  std::vector<HANDLE> handles(1025, nullptr);
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(0, handles.data(), FALSE, 0));
  // The too-large count fails at once even with INFINITE, so it never blocks.
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(1025, handles.data(), FALSE, INFINITE));
  handles[1023] = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  // With 1024 entries, the manual-reset event at the last index, 1023, is found.
  EXPECT_EQ(1023u, WaitForMultipleObjects(1024, handles.data(), FALSE, 0));
  CloseHandle(handles[1023]);
}

TEST(WaitForMultipleObjects, MixingMutexOrSemaphoreWithOthersFails) {
  HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
  HANDLE semaphore = CreateSemaphore(nullptr, 1, 1, nullptr);
  HANDLE withMutex[] = {event, mutex};
  HANDLE withSemaphore[] = {event, semaphore};
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, withMutex, FALSE, 0));
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, withSemaphore, FALSE, 0));
  // A semaphore alone also fails, so semaphores are refused here whatever they are paired with.
  EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(1, &semaphore, FALSE, 0));
  for (HANDLE h : {event, mutex, semaphore}) CloseHandle(h);
}

TEST(WaitForSingleObject, NullAndBadHandlesFailAtOnce) {
  SetLastError(0);
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(nullptr, INFINITE));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  // Non-null memory that is not a handle must fail; the INFINITE timeout checks that the call does
  // not block instead.
  uint32_t garbage[16] = {1, 2, 3};
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(garbage, INFINITE));
  // The process pseudo-handle cannot be waited on either.
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(GetCurrentProcess(), INFINITE));
}

TEST(WaitForSingleObject, WaiterIsWokenFromAnotherThread) {
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // Taken before the setter starts: a loaded machine may run the setter's
  // whole sleep before this thread reads the clock again.
  auto start = Clock::now();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetEvent(event);
  });
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, INFINITE));
  // At least 30 ms passed, so the wait really blocked until SetEvent.
  EXPECT_GE(ElapsedMs(start), 30);
  setter.join();
  CloseHandle(event);
}

TEST(WaitForSingleObject, TimesOutAfterItsTime) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  auto start = Clock::now();
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 100));
  // The wait must not return before its 100 ms are up.
  EXPECT_GE(ElapsedMs(start), 100);
  CloseHandle(event);
}

struct InterruptedCase {
  const char* name;
  HANDLE (*make)();  // a handle that stays unsignalled
};

void PrintTo(const InterruptedCase& c, std::ostream* out) { *out << c.name; }

class InterruptedWait : public ::testing::TestWithParam<InterruptedCase> {};

// A signal that interrupts the wait must neither fail it nor restart its full
// time: the wait ends at its original deadline. Signals keep coming every
// 60 ms until it has ended, so a wait that restarted its 400 ms at each one
// would last until they stop, 5 s in: no bound near the deadline is needed.
TEST_P(InterruptedWait, GoesOnWithTheRemainingTime) {
  struct sigaction action = {};
  action.sa_handler = [](int) {};
  // Without SA_RESTART, blocking calls in the waiter are interrupted by each signal, and the wait
  // must absorb this.
  sigaction(SIGUSR1, &action, nullptr);  // no SA_RESTART
  HANDLE handle = GetParam().make();
  pthread_t waiter = pthread_self();
  std::atomic<bool> waiting{true};
  auto start = Clock::now();
  std::thread interrupter([&] {
    // Sending stops at 5 s at the latest, so a wait that keeps restarting still ends and the test
    // fails instead of hanging.
    while (waiting && ElapsedMs(start) < 5000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      if (waiting) pthread_kill(waiter, SIGUSR1);
    }
  });
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(handle, 400));
  // Cleared before the join so the interrupter stops signalling a thread that is no longer
  // waiting.
  waiting = false;
  long elapsed = ElapsedMs(start);
  EXPECT_GE(elapsed, 400);
  EXPECT_LT(elapsed, 5000);
  interrupter.join();
  CloseHandle(handle);
}

// Both the event and the semaphore with count 0 stay unsignalled for the whole wait.
INSTANTIATE_TEST_SUITE_P(
    Handles, InterruptedWait,
    ::testing::Values(InterruptedCase{"event", [] { return CreateEvent(nullptr, TRUE, FALSE, nullptr); }},
                      InterruptedCase{"semaphore", [] { return CreateSemaphore(nullptr, 0, 1, nullptr); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WaitForMultipleObjects, WaitAllIsReportedAsUnsupportedAndWaitsForAny) {
  REQUIRE_TEST_NAMESPACE();
  quorl_test::TempDir dir;
  setenv("QUORL_ASSERT_RECORD", dir.File("assert").c_str(), 1);
  Events events({0, 1});
  // With wait-all TRUE, the call still returns index 1, the one set event, as a wait-any would,
  // and it writes an entry to the assert record file.
  EXPECT_EQ(1u, WaitForMultipleObjects(2, events.handles.data(), TRUE, 0));
  EXPECT_NE("", quorl_test::ReadFile(dir.File("assert")));
}

}  // namespace
