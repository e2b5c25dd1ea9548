// A limit on the events one client holds in a queue or table, so that a
// hostile device cannot grow it without bound, and the warning about what it
// drops: the first drop at once, then at most one line a second with the
// count since the last line. Not locked: the caller holds its table's lock.
#pragma once

#include "CommonL/WinTypes.h"

class EventCap {
 public:
  // what: the line's subject, "<what>: <n> events dropped".
  EventCap(int limit, const char* what) : m_limit(limit), m_what(what) {}

  bool IsFull(int held) const { return held >= m_limit; }
  void CountDrop();
  // Logs the drops no line has reported yet.
  void LogDrops();

 private:
  int m_limit;
  const char* m_what;
  int m_dropped = 0;  // since the last line
  bool m_logged = false;
  DWORD m_lastLogTick = 0;
};
