// Registry values the settings database did not hold when last asked.
//
// A setting left at its default is normal, and its reader asks for it again
// and again (once per metadata document, once per counter step). Without this
// memory each of those reads costs a settings-database login and a log line.
// An absence is remembered for a few seconds, so a value written meanwhile is
// seen soon, and reported at most once an hour per value.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "CommonL/WinTypes.h"

class RegistryAbsence {
 public:
  static constexpr ULONGLONG kRememberMs = 10 * 1000;
  static constexpr ULONGLONG kReportEveryMs = 60 * 60 * 1000;
  // Beyond this many absent values the oldest memories are dropped: at worst
  // a read asks the database again.
  static constexpr size_t kMaxValues = 16384;

  // The one memory of the process, shared by every registry object.
  static RegistryAbsence& Process();

  // Whether key was found absent less than kRememberMs ago.
  bool Remembered(const std::string& key);
  // Remembers key as absent now; true when the absence is to be reported
  // (the first time, or kReportEveryMs after the last report).
  bool Note(const std::string& key);
  // A value was written under key: it is no longer absent.
  void Forget(const std::string& key);
  void Clear();

 private:
  struct Entry {
    ULONGLONG seenMs;
    ULONGLONG reportedMs;
  };
  void DropExpired(ULONGLONG nowMs);

  std::mutex m_lock;
  std::unordered_map<std::string, Entry> m_values;
};
