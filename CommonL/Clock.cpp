#include "CommonL/Clock.h"

#include <atomic>

#include "CommonL/SystemSeam.h"

namespace {

constexpr ULONGLONG kNanosPerSecond = 1000000000ull;

ULONGLONG ReadNanos(clockid_t clock) {
  struct timespec now = {};
  GetSystemSeam().clockGetTime(clock, &now);
  return ULONGLONG(now.tv_sec) * kNanosPerSecond + ULONGLONG(now.tv_nsec);
}

// The first reading becomes the base; no monotonic reading is ever all ones.
constexpr ULONGLONG kNoBase = ~0ull;
std::atomic<ULONGLONG> g_tickBase{kNoBase};

}  // namespace

ULONGLONG getTimestampNanosecs() {
  ULONGLONG now = ReadNanos(CLOCK_MONOTONIC);
  ULONGLONG base = g_tickBase.load();
  if (base == kNoBase && g_tickBase.compare_exchange_strong(base, now)) return 0;
  // A racing first call may have set the base from a reading taken just after
  // this one.
  return now > base ? now - base : 0;
}

DWORD GetTickCount() { return DWORD(getTimestampNanosecs() / 1000000); }

DWORD timeGetTime() { return DWORD(ReadNanos(CLOCK_BOOTTIME) / 1000000); }

struct timespec CurrentWallClock() {
  struct timespec now = {};
  GetSystemSeam().clockGetTime(CLOCK_REALTIME, &now);
  return now;
}

bool LocalBrokenDownTime(time_t t, struct tm* out) {
  // localtime_r need not notice a changed zone; tzset makes it.
  tzset();
  return localtime_r(&t, out) != nullptr;
}
