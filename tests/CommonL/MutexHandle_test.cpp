/*
 * Tests mutex handles: locking through WaitForSingleObject, time-outs in other threads, release,
 * sharing by name and refused names, and mutual exclusion among four threads. HangGuard bounds the
 * tests in which a wait could block forever.
 */
#include "CommonL/MutexHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "CommonL/Wait.h"
#include "support/HangGuard.h"
#include "support/TestSupport.h"

namespace {

TEST(MutexHandle, WaitLocksAndOtherThreadsTimeOut) {
  quorl_test::HangGuard guard(std::chrono::seconds(10), "an unlimited wait for a released mutex");
  HANDLE mutex = CreateMutex(nullptr, TRUE, nullptr);  // the initial owner flag is ignored
  ASSERT_NE(nullptr, mutex);
  // A zero time-out succeeds at once because the mutex is free, and this thread now holds it.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
  DWORD other = 0;
  // Another thread must time out after 50 ms while this one holds the lock.
  std::thread([&] { other = WaitForSingleObject(mutex, 50); }).join();
  EXPECT_EQ(WAIT_TIMEOUT, other);
  EXPECT_TRUE(ReleaseMutex(mutex));
  std::thread([&] {
    other = WaitForSingleObject(mutex, INFINITE);
    ReleaseMutex(mutex);
  }).join();
  EXPECT_EQ(WAIT_OBJECT_0, other);
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(MutexHandle, NamedMutexesAreSharedAndGlobalOnesRefused) {
  HANDLE a = CreateMutex(nullptr, FALSE, "SharedMutex");
  EXPECT_EQ(0u, GetLastError());
  // Creating the same name again returns the same handle and reports ERROR_ALREADY_EXISTS.
  HANDLE b = CreateMutex(nullptr, FALSE, "SharedMutex");
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_EQ(a, b);
  for (HANDLE h : {a, b, a}) EXPECT_TRUE(CloseHandle(h));
  HANDLE fresh = CreateMutex(nullptr, FALSE, "SharedMutex");
  // After the closes, a new mutex under the same name reports no error, so the name was let go.
  EXPECT_EQ(0u, GetLastError());
  CloseHandle(fresh);
  CloseHandle(fresh);

  // The name "GlobalMutex" is refused, and the reason given is ERROR_INVALID_PARAMETER.
  EXPECT_EQ(nullptr, CreateMutex(nullptr, FALSE, "GlobalMutex"));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

TEST(MutexHandle, ReleaseOfWrongHandleFails) {
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  // The current process handle is no mutex, so releasing it fails too.
  EXPECT_FALSE(ReleaseMutex(GetCurrentProcess()));
}

TEST(MutexHandle, ExcludesOtherThreads) {
  quorl_test::HangGuard guard(std::chrono::seconds(20), "threads taking turns at a mutex");
  HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, INFINITE));
        // The read and the write are split so that any overlap between threads would lose
        // increments and leave the total below 4000.
        long seen = counter;
        counter = seen + 1;
        ReleaseMutex(mutex);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(4000, counter);
  CloseHandle(mutex);
}

}  // namespace
