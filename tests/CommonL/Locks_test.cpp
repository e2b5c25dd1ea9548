#include "CommonL/Locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

#include "support/HangGuard.h"
#include "support/TestSupport.h"

namespace {

// True when another thread can take the section right now.
bool FreeForOtherThreads(CRITICAL_SECTION& section) {
  bool taken = false;
  std::thread([&] {
    if (pthread_mutex_trylock(&section.mutex) == 0) {
      taken = true;
      pthread_mutex_unlock(&section.mutex);
    }
  }).join();
  return taken;
}

TEST(CAutoLock, WithoutLockNowHoldsNothing) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  {
    CAutoLock lock(section, 0);
    EXPECT_EQ(0, lock.Unlock());
    EXPECT_TRUE(FreeForOtherThreads(section));
  }
  EXPECT_TRUE(FreeForOtherThreads(section));
  DeleteCriticalSection(&section);
}

TEST(CAutoLock, CountsLevelsAndReleasesOnlyAfterTheLast) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  CAutoLock lock(section, 1);
  lock.Lock();
  lock.Lock();
  EXPECT_EQ(2, lock.Unlock());
  EXPECT_FALSE(FreeForOtherThreads(section));
  EXPECT_EQ(1, lock.Unlock());
  EXPECT_FALSE(FreeForOtherThreads(section));
  EXPECT_EQ(0, lock.Unlock());
  EXPECT_TRUE(FreeForOtherThreads(section));
  EXPECT_EQ(0, lock.Unlock());
  DeleteCriticalSection(&section);
}

TEST(CAutoLock, DestructionReleasesEveryLevelAndMovedLockKeepsThem) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  auto handOut = [&] {
    CAutoLock lock(section, 1);
    lock.Lock();
    return lock;
  };
  {
    CAutoLock received = handOut();
    EXPECT_FALSE(FreeForOtherThreads(section));
  }
  EXPECT_TRUE(FreeForOtherThreads(section));
  DeleteCriticalSection(&section);
}

TEST(CriticalSection, IsRecursiveAndBlocksOtherThreadsUntilFullyReleased) {
  quorl_test::HangGuard guard(std::chrono::seconds(10), "another thread entering the released section");
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EnterCriticalSection(&section);
    entered = true;
    LeaveCriticalSection(&section);
  });
  LeaveCriticalSection(&section);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered);
  LeaveCriticalSection(&section);
  other.join();
  EXPECT_TRUE(entered);
  DeleteCriticalSection(&section);
}

TEST(CClassLocker, IsRecursive) {
  static CClassLocker locker;
  CAutoLock a(locker, 1);
  CAutoLock b(locker, 1);
  EXPECT_FALSE(FreeForOtherThreads(locker));
}

TEST(CMutex, LockAndUnlockReportSuccess) {
  CMutex m;
  EXPECT_TRUE(m.Lock());
  EXPECT_TRUE(m.UnLock());
  CMutexrRecursive r;
  EXPECT_TRUE(r.Lock());
  EXPECT_TRUE(r.Lock());
  EXPECT_TRUE(r.UnLock());
  EXPECT_TRUE(r.UnLock());
}

TEST(Interlocked, OperationsOn64BitTargets) {
  volatile long v = 0;
  EXPECT_EQ(1, InterlockedIncrement(&v));
  EXPECT_EQ(0, InterlockedDecrement(&v));
  v = 0x7FFFFFFF;
  EXPECT_EQ(0x80000000L, InterlockedIncrement(&v));
  EXPECT_EQ(0x80000000L, InterlockedExchange(&v, LONG_MAX));
  EXPECT_EQ(LONG_MAX, v);
  EXPECT_EQ(LONG_MAX, InterlockedCompareExchange(&v, 5, 4));  // comparand differs: unchanged
  EXPECT_EQ(LONG_MAX, v);
  EXPECT_EQ(LONG_MAX, InterlockedCompareExchange(&v, 5, LONG_MAX));
  EXPECT_EQ(5, v);
}

TEST(Interlocked, IncrementsFromManyThreadsAreNotLost) {
  volatile long v = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) InterlockedIncrement(&v);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(80000, v);
}

}  // namespace
