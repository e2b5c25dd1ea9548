#include "CommonL/CancelWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "support/Polling.h"

namespace {

// A stop that came before the call: the cancel waits for the call, and one
// the driver refused is tried again while the call runs, never after it
// returned, though the watch lives on.
TEST(CancelWatchTest, CancelsOnlyWhileTheCallRuns) {
  HANDLE stop = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  std::atomic<bool> started{false}, returned{false};
  std::atomic<int> outside{0}, inside{0};
  {
    CancelWatch watch(stop, INFINITE, [&] {
      (started && !returned ? inside : outside)++;
      return false;
    });
    // Time for a watch that cancels at once to do so.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    watch.Run([&] {
      started = true;
      quorl_test::WaitFor([&] { return inside >= 2; }, 10000);
    });
    returned = true;
    EXPECT_TRUE(watch.Cancelled());
    // Time for several more tries of a watch that still counts the call as running.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  EXPECT_EQ(0, outside.load());
  EXPECT_GE(inside.load(), 2);
  CloseHandle(stop);
}

TEST(CancelWatchTest, ACancelTheDriverTookIsNotRepeated) {
  HANDLE stop = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  std::atomic<int> cancels{0};
  CancelWatch watch(stop, INFINITE, [&] {
    ++cancels;
    return true;
  });
  watch.Run([&] {
    quorl_test::WaitFor([&] { return cancels > 0; }, 10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  EXPECT_TRUE(watch.Cancelled());
  EXPECT_EQ(1, cancels.load());
  CloseHandle(stop);
}

// A driver may still write the request then: the cancel waits a moment.
TEST(CancelWatchTest, NoCancelComesInTheCallsFirstMoments) {
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> cancelled{false};
  CancelWatch watch(stop, INFINITE, [&] { return cancelled = true; });
  std::chrono::milliseconds after(0);
  watch.Run([&] {
    auto start = std::chrono::steady_clock::now();
    SetEvent(stop);
    quorl_test::WaitFor([&] { return cancelled.load(); }, 10000);
    after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  });
  EXPECT_TRUE(cancelled);
  EXPECT_GE(after.count(), 50);
  CloseHandle(stop);
}

}  // namespace
