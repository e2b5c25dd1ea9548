// The pause before a device connection is tried again: it starts at one
// second and doubles with each failed attempt up to thirty seconds, so a
// camera that is away is not hammered, and it is waited on the owner's stop
// event, so a stop request ends it at once.
#pragma once

#include "CommonL/WinTypes.h"

class ReconnectBackOff {
 public:
  static constexpr DWORD kFirstDelayMs = 1000;
  static constexpr DWORD kMaxDelayMs = 30000;

  // Waits the current delay on the stop event and doubles the next one;
  // false when the stop event ended the wait (or the wait failed).
  bool Wait(HANDLE stopEvent);
  // After a connection that worked: the next pause is the first one again.
  void Reset() { m_delayMs = kFirstDelayMs; }
  DWORD NextDelayMs() const { return m_delayMs; }

  // How a pause is waited: WaitForSingleObject unless a test replaced it.
  using WaitFunction = DWORD (*)(HANDLE event, DWORD milliseconds);
  static WaitFunction& Waiter();

 private:
  DWORD m_delayMs = kFirstDelayMs;
};

// Replaces the waiter for one scope (tests).
class ScopedBackOffWaiter {
 public:
  explicit ScopedBackOffWaiter(ReconnectBackOff::WaitFunction waiter) : m_saved(ReconnectBackOff::Waiter()) {
    ReconnectBackOff::Waiter() = waiter;
  }
  ~ScopedBackOffWaiter() { ReconnectBackOff::Waiter() = m_saved; }
  ScopedBackOffWaiter(const ScopedBackOffWaiter&) = delete;
  ScopedBackOffWaiter& operator=(const ScopedBackOffWaiter&) = delete;

 private:
  ReconnectBackOff::WaitFunction m_saved;
};
