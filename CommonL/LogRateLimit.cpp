#include "CommonL/LogRateLimit.h"

#include "CommonL/Clock.h"

bool LogRateLimit::DueLocked(ULONGLONG nowMs) const { return !m_written || nowMs - m_writtenMs >= m_periodMs; }

// The clock is read under the lock: a time read before it could be older than
// the one a caller that got in first has written, which would make the line
// due again at once.
bool LogRateLimit::Allow(unsigned long* heldBack) {
  std::lock_guard<std::mutex> hold(m_lock);
  ULONGLONG now = GetTickCount64();
  if (!DueLocked(now)) {
    ++m_heldBack;
    return false;
  }
  if (heldBack) *heldBack = m_heldBack;
  m_heldBack = 0;
  m_written = true;
  m_writtenMs = now;
  return true;
}

bool LogRateLimit::Due() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return DueLocked(GetTickCount64());
}

std::string LogRateLimit::HeldBackNote(unsigned long heldBack) {
  return heldBack ? " (" + std::to_string(heldBack) + " more not logged)" : std::string();
}
