// A driver call that blocks its thread (a statement of a driver without
// asynchronous execution) ended from outside: a thread of its own
// waits, for as long as the watch lives, for the cancel event or the time-out
// and then runs the cancel, again now and then until the cancel is taken or
// the watch ends, since a cancel that comes before the driver has the call in
// hand is refused.
//
// The cancel runs only while the call runs: a driver may take a cancel of a
// statement that runs nothing for misuse (FreeTDS's SQLCancel then unlocks a
// lock it never took), so none comes before the call starts or after it
// returns. Nor does one come in the call's first moments, while the driver
// still writes the request: FreeTDS's SQLCancel from another thread then
// writes its cancel into the same buffer (its own assertion ends the
// process). A call that the server holds waits far longer.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "CommonL/WinTypes.h"

class CancelWatch {
 public:
  // cancelEvent may be null, timeoutMs INFINITE. cancel says whether the
  // driver took it.
  CancelWatch(HANDLE cancelEvent, DWORD timeoutMs, std::function<bool()> cancel);
  ~CancelWatch();
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  // Runs the call under the watch, once: a cancel that runs as the call
  // returns ends first, and none runs afterwards.
  void Run(const std::function<void()>& call);
  // Ends the watch: no cancel runs afterwards.
  void End();
  // Whether a cancel ran; final once Run has returned.
  bool Cancelled() const { return m_cancelled; }

 private:
  void Watch();
  // Runs the cancel if the call runs; whether the driver took it.
  bool CancelTaken();
  void SetRunning(bool running);

  HANDLE m_cancelEvent;
  DWORD m_timeoutMs;
  std::function<bool()> m_cancel;
  HANDLE m_ended;
  std::atomic<bool> m_cancelled{false};
  // Held by a cancel, and by the call's start and end.
  std::mutex m_callLock;
  bool m_running = false;
  std::chrono::steady_clock::time_point m_started;
  std::thread m_thread;
};
