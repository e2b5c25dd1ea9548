// Time-outs as deadlines on the monotonic clock, so that setting the wall clock
// cannot stretch or cut a wait, and an interrupted wait can go on with the time
// that is left.
#pragma once

#include <time.h>

#include <cstdint>

class Deadline {
 public:
  explicit Deadline(uint32_t milliseconds) {
    clock_gettime(CLOCK_MONOTONIC, &m_at);
    int64_t ns = m_at.tv_nsec + int64_t(milliseconds % 1000) * 1000000;
    m_at.tv_sec += milliseconds / 1000 + ns / 1000000000;
    m_at.tv_nsec = ns % 1000000000;
  }
  const timespec& At() const { return m_at; }
  // Milliseconds left, rounded up, 0 once passed.
  int RemainingMs() const {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ns = (int64_t(m_at.tv_sec) - now.tv_sec) * 1000000000 + (m_at.tv_nsec - now.tv_nsec);
    return ns <= 0 ? 0 : int((ns + 999999) / 1000000);
  }

 private:
  timespec m_at;
};
