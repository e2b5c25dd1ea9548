// A driver call that blocks its thread (a statement of a driver without
// asynchronous execution) ended from outside: a thread of its own
// waits, for as long as the watch lives, for the cancel event or the time-out
// and then runs the cancel, again now and then until the watch ends, since a
// cancel that comes before the driver has started may do nothing.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "CommonL/WinTypes.h"

class CancelWatch {
 public:
  // cancelEvent may be null, timeoutMs INFINITE.
  CancelWatch(HANDLE cancelEvent, DWORD timeoutMs, std::function<void()> cancel);
  ~CancelWatch();
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  // Ends the watch: no cancel runs afterwards.
  void End();
  // Whether the cancel ran; final once the watch has ended.
  bool Cancelled() const { return m_cancelled; }

 private:
  void Watch();

  HANDLE m_cancelEvent;
  DWORD m_timeoutMs;
  std::function<void()> m_cancel;
  HANDLE m_ended;
  std::atomic<bool> m_cancelled{false};
  std::thread m_thread;
};
