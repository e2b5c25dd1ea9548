// Win32 critical sections and the lock classes of the code base, over pthreads.
// Every CRITICAL_SECTION is recursive; CMutex is not.
#pragma once

#include <pthread.h>

#include "CommonL/WinTypes.h"

typedef struct _CRITICAL_SECTION {
  pthread_mutex_t mutex;          // first member: entering is locking the structure itself
  pthread_mutexattr_t attribute;  // lives as long as the mutex, destroyed after it
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

// A static class lock, recursive from static initialisation on.
class CClassLocker {
 public:
  CClassLocker();
  ~CClassLocker();
  CClassLocker(const CClassLocker&) = delete;
  CClassLocker& operator=(const CClassLocker&) = delete;
  operator CRITICAL_SECTION&() { return m_section; }
  CRITICAL_SECTION m_section;
};

// Counted scoped lock: remembers how many levels it holds and releases them all
// when it goes out of scope. May be handed out by value while holding its lock.
class CAutoLock {
 public:
  CAutoLock(CRITICAL_SECTION& section, int lockNow);
  CAutoLock(CAutoLock&& other) noexcept;
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;
  ~CAutoLock();
  void Lock();
  // Releases one level; returns the levels still held (0 when none was held).
  int Unlock();

 private:
  CRITICAL_SECTION* m_section;
  int m_count;
};

// Non-recursive mutex; lock errors become FALSE results.
class CMutex {
 public:
  CMutex();
  ~CMutex();
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;
  BOOL Lock();
  BOOL UnLock();
  pthread_mutex_t* GetMutex() { return &m_mutex; }

 private:
  pthread_mutex_t m_mutex;
};

class CMutexrRecursive {
 public:
  CMutexrRecursive();
  ~CMutexrRecursive();
  CMutexrRecursive(const CMutexrRecursive&) = delete;
  CMutexrRecursive& operator=(const CMutexrRecursive&) = delete;
  BOOL Lock();
  BOOL UnLock();
  pthread_mutex_t* GetMutex() { return &m_mutex; }

 private:
  pthread_mutex_t m_mutex;
  pthread_mutexattr_t m_attribute;
};

// Sequentially consistent read-modify-write on 64-bit targets.
long InterlockedExchange(long volatile* target, long value);
long InterlockedIncrement(long volatile* target);
long InterlockedDecrement(long volatile* target);
long InterlockedCompareExchange(long volatile* target, long exchange, long comparand);
