// The pause before a device connection is tried again: it starts at one
// second and doubles with each failed attempt up to thirty seconds, so a
// camera that is away is not hammered, and it is waited on the owner's stop
// event, so a stop request ends it at once. Owners with a pause seam of their
// own take the lengths alone (TakeDelay).
#pragma once

#include "CommonL/WinTypes.h"

class ReconnectBackOff {
 public:
  static constexpr DWORD kFirstDelayMs = 1000;
  static constexpr DWORD kMaxDelayMs = 30000;

  explicit ReconnectBackOff(DWORD firstDelayMs = kFirstDelayMs, DWORD maxDelayMs = kMaxDelayMs)
      : m_firstMs(firstDelayMs), m_maxMs(maxDelayMs), m_delayMs(firstDelayMs) {}

  // The pause due now; the next one is twice as long, up to the longest.
  DWORD TakeDelay();
  // Waits the pause due now on the stop event; false when the stop event
  // ended the wait (or the wait failed).
  bool Wait(HANDLE stopEvent);
  // After a connection that worked: the next pause is the first one again.
  void Reset() { m_delayMs = m_firstMs; }
  DWORD NextDelayMs() const { return m_delayMs; }

  // How a pause is waited: WaitForSingleObject unless a test replaced it.
  using WaitFunction = DWORD (*)(HANDLE event, DWORD milliseconds);
  static WaitFunction& Waiter();

 private:
  DWORD m_firstMs, m_maxMs;
  DWORD m_delayMs;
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
