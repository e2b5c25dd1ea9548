#include "CommonL/Event.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "CommonL/MutexHandle.h"
#include "CommonL/SysEvents.h"
#include "CommonL/Wait.h"
#include "support/Polling.h"

namespace {

struct EventCase {
  BOOL manualReset;
  BOOL initialState;
  DWORD firstWait;   // WaitForSingleObject(event, 0) once
  DWORD secondWait;  // and again
};

class EventStates : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventStates, WaitResultsFollowResetMode) {
  const EventCase& c = GetParam();
  HANDLE event = CreateEvent(nullptr, c.manualReset, c.initialState, nullptr);
  ASSERT_NE(nullptr, event);
  EXPECT_EQ(0u, GetLastError());
  EXPECT_EQ(c.firstWait, WaitForSingleObject(event, 0));
  EXPECT_EQ(c.secondWait, WaitForSingleObject(event, 0));
  EXPECT_TRUE(CloseHandle(event));
}

INSTANTIATE_TEST_SUITE_P(Table, EventStates,
                         ::testing::Values(EventCase{TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
                                           EventCase{TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
                                           EventCase{FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
                                           EventCase{FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT}));

TEST(Event, RepeatedSetsLeaveItSetOnceAndResetClearsIt) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_TRUE(SetEvent(event));
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
  EXPECT_TRUE(ResetEvent(event));  // resetting an unset event is fine
  CloseHandle(event);
}

TEST(Event, WrongHandlesFailWithInvalidHandle) {
  HANDLE semaphoreLike = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  struct {
    HANDLE handle;
  } bad[] = {{nullptr}, {GetCurrentProcess()}};
  for (auto& b : bad) {
    SetLastError(0);
    EXPECT_FALSE(SetEvent(b.handle));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(ResetEvent(b.handle));
  }
  uint32_t garbage[16] = {0x11111111};  // no magic: never taken for an event
  EXPECT_FALSE(SetEvent(garbage));
  CloseHandle(semaphoreLike);
}

TEST(NamedEvent, SameNameGivesSameObjectUntilTheExtraClose) {
  HANDLE first = CreateEvent(nullptr, TRUE, FALSE, "NamedEvent.same");
  EXPECT_EQ(0u, GetLastError());
  HANDLE second = CreateEvent(nullptr, FALSE, TRUE, "NamedEvent.same");
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_EQ(first, second);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(first, 0));  // the second call's arguments are ignored

  // Opened twice: destroyed at the third close (the dictionary holds one).
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
  HANDLE third = CreateEvent(nullptr, TRUE, FALSE, "NamedEvent.same");
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_TRUE(CloseHandle(third));
  EXPECT_TRUE(CloseHandle(third));
  HANDLE fresh = CreateEvent(nullptr, TRUE, FALSE, "NamedEvent.same");
  EXPECT_EQ(0u, GetLastError());
  CloseHandle(fresh);
  CloseHandle(fresh);
}

TEST(NamedEvent, GlobalPrefixIsADifferentEvent) {
  HANDLE local = CreateEvent(nullptr, TRUE, FALSE, "Probe");
  HANDLE global = CreateEvent(nullptr, TRUE, FALSE, "GlobalProbe");
  HANDLE local2 = CreateEvent(nullptr, TRUE, FALSE, "GlobalProbe");
  EXPECT_NE(local, global);
  EXPECT_EQ(global, local2);
  for (HANDLE h : {local, local, global, global, global}) EXPECT_TRUE(CloseHandle(h));
}

// SetEvent on a named event must never report success while nothing is set.
TEST(NamedEvent, SetSignalsLocallyAndThroughTheSystemEventsChannel) {
  HANDLE local = CreateEvent(nullptr, TRUE, FALSE, "LocalNamed");
  HANDLE global = CreateEvent(nullptr, TRUE, FALSE, "GlobalNamed");
  EXPECT_TRUE(SetEvent(local));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(local, 0));
  EXPECT_TRUE(SetEvent(global));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(global, 0));
  ResetEvent(global);

  // A name posted by another subscriber reaches the Global event.
  EnableGlobalEvents();
  SysEventsPost("GlobalNamed");
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(global, 0));
  ResetEvent(global);
  DisableGlobalEvents();
  SysEventsPost("GlobalNamed");
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(global, 0));
  for (HANDLE h : {local, local, global, global}) CloseHandle(h);
}

TEST(NamedEvent, InitialStateSetsANewNamedEvent) {
  HANDLE event = CreateEvent(nullptr, TRUE, TRUE, "InitiallySet");
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
  CloseHandle(event);
  CloseHandle(event);
}

// Opening a name while another thread closes its last reference: the opener
// gets either the live object or a new one, never a freed one (ASan checks).
TEST(NamedEvent, OpenAndLastCloseDoNotRace) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        HANDLE h = CreateEvent(nullptr, TRUE, FALSE, "RacingName");
        bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        if (!h || !SetEvent(h)) ++failures;
        if (!CloseHandle(h)) ++failures;
        if (!existed && !CloseHandle(h)) ++failures;  // the creator also drops the dictionary's reference
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures);
}

TEST(Event, DuplicateIsTheSameObject) {
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE duplicate = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &duplicate, 0, FALSE, 0));
  EXPECT_EQ(event, duplicate);
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(duplicate);
  });
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 5000));
  waker.join();
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_TRUE(SetEvent(duplicate));  // still alive after the first close
  EXPECT_TRUE(CloseHandle(duplicate));
}

// The state read without a system call and the descriptor a wait polls must
// never disagree, whatever order racing sets and resets land in.
TEST(Event, StateAndDescriptorAgreeAfterRacingSetsAndResets) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  auto readable = [&] {
    struct pollfd entry = {static_cast<v_handle_t*>(event)->poll.fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
  };
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> racers;
    for (int t = 0; t < 4; ++t)
      racers.emplace_back([&, t] {
        for (int i = 0; i < 2000; ++i) (i + t) % 2 ? SetEvent(event) : ResetEvent(event);
      });
    for (auto& racer : racers) racer.join();
    EXPECT_EQ(IsEventSet(event), readable());
    ResetEvent(event);
    EXPECT_FALSE(IsEventSet(event));
    EXPECT_FALSE(readable());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 1));  // polls: a stale descriptor would show here
    SetEvent(event);
    EXPECT_TRUE(IsEventSet(event));
    EXPECT_TRUE(readable());
  }
  CloseHandle(event);
}

// A waiter woken by a set must find the event set when it looks again: the
// state in memory may not lag behind the descriptor that woke it.
TEST(Event, AWokenWaiterSeesTheEventSet) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE ready = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  int lagging = 0;
  for (int round = 0; round < 3000; ++round) {
    std::thread waiter([&] {
      SetEvent(ready);
      if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0 && WaitForSingleObject(event, 0) != WAIT_OBJECT_0)
        ++lagging;
    });
    WaitForSingleObject(ready, 10000);
    SetEvent(event);
    waiter.join();
    ResetEvent(event);
  }
  EXPECT_EQ(0, lagging);
  CloseHandle(ready);
  CloseHandle(event);
}

// An auto-reset event releases one waiter per set, also to checks that do not
// wait at all.
TEST(Event, OnlyOneOfManyZeroTimeWaitsTakesAnAutoResetEvent) {
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  for (int round = 0; round < 200; ++round) {
    SetEvent(event);
    std::atomic<int> taken{0};
    std::vector<std::thread> checkers;
    for (int t = 0; t < 6; ++t)
      checkers.emplace_back([&] {
        if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) ++taken;
      });
    for (auto& checker : checkers) checker.join();
    ASSERT_EQ(1, taken.load()) << "round " << round;
    EXPECT_FALSE(IsEventSet(event));
  }
  CloseHandle(event);
}

// Waiters asleep in their wait when an auto-reset event is set: one set
// releases exactly one of them and leaves the event reset; the others wait on.
TEST(Event, ASetReleasesExactlyOneBlockedWaiterAndResetsTheEvent) {
  const int kWaiters = 3;
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> released{0};
  std::atomic<pid_t> ids[kWaiters] = {};
  std::atomic<bool> done[kWaiters] = {};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.emplace_back([&, i] {
      ids[i] = quorl_test::CurrentThreadId();
      if (WaitForSingleObject(event, 30000) == WAIT_OBJECT_0) ++released;
      done[i] = true;
    });
  auto settled = [&] {  // each waiter has returned or sleeps in its wait again
    for (int i = 0; i < kWaiters; ++i)
      if (!done[i] && !(ids[i] && quorl_test::AsleepInPoll(ids[i]))) return false;
    return true;
  };
  EXPECT_TRUE(quorl_test::WaitFor(settled));
  for (int set = 1; set <= kWaiters; ++set) {
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(quorl_test::WaitFor([&] { return released >= set && settled(); })) << "set " << set;
    EXPECT_EQ(set, released.load()) << "set " << set;
    EXPECT_FALSE(IsEventSet(event)) << "set " << set;
  }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
  CloseHandle(event);
}

TEST(Event, ReadingTheStateDoesNotConsumeIt) {
  HANDLE autoReset = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(IsEventSet(autoReset));
  SetEvent(autoReset);
  EXPECT_TRUE(IsEventSet(autoReset));
  EXPECT_TRUE(IsEventSet(autoReset));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(autoReset, 0));  // still set for its owner
  EXPECT_FALSE(IsEventSet(nullptr));
  CloseHandle(autoReset);
}

TEST(Event, IsEventSetLeavesAnAutoResetEventSetAndKnowsOnlyEvents) {
  HANDLE event = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  EXPECT_TRUE(IsEventSet(event));
  EXPECT_TRUE(IsEventSet(event));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
  EXPECT_FALSE(IsEventSet(event));
  EXPECT_FALSE(IsEventSet(nullptr));
  HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
  EXPECT_FALSE(IsEventSet(mutex));
  CloseHandle(mutex);
  CloseHandle(event);
}

}  // namespace
