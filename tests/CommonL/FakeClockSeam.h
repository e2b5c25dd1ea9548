// A fake wall, monotonic and boot clock behind the system seam, for one scope.
// Tests set the readings; the library sees nothing else. The library's own
// threads (a row writer) may read a clock while the test sets it.
#pragma once

#include <time.h>

#include <mutex>

#include "CommonL/SystemSeam.h"

namespace quorl_test {

class FakeClock {
 public:
  FakeClock() : m_seam(Replacement()) {}

  static void SetRealtime(time_t seconds, long nanoseconds) { Set(s_realtime, {seconds, nanoseconds}); }
  static void SetMonotonicMs(long long ms) { Set(s_monotonic, FromMs(ms)); }
  static void AdvanceMonotonicMs(long long ms) {
    std::lock_guard<std::mutex> hold(s_lock);
    s_monotonic = FromMs(s_monotonic.tv_sec * 1000ll + s_monotonic.tv_nsec / 1000000 + ms);
  }
  static void SetMonotonic(const struct timespec& now) { Set(s_monotonic, now); }
  static void SetBoottime(const struct timespec& now) { Set(s_boottime, now); }

 private:
  static struct timespec FromMs(long long ms) { return {time_t(ms / 1000), long(ms % 1000 * 1000000)}; }

  static void Set(struct timespec& reading, const struct timespec& now) {
    std::lock_guard<std::mutex> hold(s_lock);
    reading = now;
  }

  static int Read(clockid_t clock, struct timespec* now) {
    std::lock_guard<std::mutex> hold(s_lock);
    switch (clock) {
      case CLOCK_REALTIME: *now = s_realtime; return 0;
      case CLOCK_MONOTONIC: *now = s_monotonic; return 0;
      case CLOCK_BOOTTIME: *now = s_boottime; return 0;
      default: return clock_gettime(clock, now);
    }
  }

  static SystemSeam Replacement() {
    SystemSeam seam = GetSystemSeam();
    seam.clockGetTime = Read;
    return seam;
  }

  inline static std::mutex s_lock;
  inline static struct timespec s_realtime = {1600000000, 0};
  inline static struct timespec s_monotonic = {1000, 0};
  inline static struct timespec s_boottime = {1000, 0};
  ScopedSystemSeam m_seam;
};

}  // namespace quorl_test
