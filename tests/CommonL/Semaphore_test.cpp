/*
 * Tests the counting semaphore through the generic handle calls. Released counts are taken one
 * wait each, and a zero release posts nothing. An initial count can be taken without blocking, and
 * a release from another thread wakes a blocked wait. Null handles and handles of another kind
 * fail with ERROR_INVALID_HANDLE.
 */
#include "CommonL/Semaphore.h"

#include <gtest/gtest.h>

#include <thread>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "CommonL/Wait.h"
#include "support/HangGuard.h"
#include "support/TestSupport.h"

namespace {

TEST(Semaphore, ReleasedCountIsTakenOnceEach) {
  // The count starts at zero with a maximum of ten, so a zero-timeout wait must time out.
  HANDLE semaphore = CreateSemaphore(nullptr, 0, 10, nullptr);
  ASSERT_NE(nullptr, semaphore);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 3, nullptr));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 0, nullptr));  // logged, posts nothing
  // WaitForSemaphore with a 20 ms limit times out the same way WaitForSingleObject does.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSemaphore(semaphore, 20));
  EXPECT_TRUE(CloseHandle(semaphore));
}

TEST(Semaphore, InitialCountAndWakingAWaiter) {
  // Bounds the test at ten seconds in case the INFINITE wait below never returns.
  quorl_test::HangGuard guard(std::chrono::seconds(10), "an unlimited wait for a counted semaphore");
  HANDLE semaphore = CreateSemaphore(nullptr, 2, 2, "ignored name");
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSemaphore(semaphore, 0));
  // This takes the second of the two initial counts, so INFINITE returns at once.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSemaphore(semaphore, INFINITE));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ReleaseSemaphore(semaphore, 1, nullptr);
  });
  // The releaser sleeps 20 ms first, so this wait usually blocks before the release wakes it.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 5000));
  releaser.join();
  CloseHandle(semaphore);
}

TEST(Semaphore, WrongHandlesFailWithInvalidHandle) {
  HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  // An event handle counts as a wrong handle just as null does.
  for (HANDLE bad : {HANDLE(nullptr), event}) {
    // Clearing the last error first proves that the failing call itself set it.
    SetLastError(0);
    EXPECT_FALSE(ReleaseSemaphore(bad, 1, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    SetLastError(0);
    EXPECT_EQ(WAIT_FAILED, WaitForSemaphore(bad, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  }
  CloseHandle(event);
}

}  // namespace
