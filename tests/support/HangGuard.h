// An elapsed-time bound for code that could hang (joins, waits, blocking
// reads): a hang shows as its own failure naming what hung, well before the
// test runner's time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace quorl_test {

class HangGuard {
 public:
  // From construction to destruction the scope must take less than limit;
  // otherwise the process reports what hung and ends with a failure (a hung
  // thread cannot be unwound).
  HangGuard(std::chrono::milliseconds limit, std::string what);
  ~HangGuard();
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::mutex m_lock;
  std::condition_variable m_done;
  bool m_finished = false;
  std::thread m_watch;
};

}  // namespace quorl_test
