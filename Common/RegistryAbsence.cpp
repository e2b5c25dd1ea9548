#include "Common/RegistryAbsence.h"

#include "CommonL/Clock.h"
#include "CommonL/LibraryStatic.h"

RegistryAbsence& RegistryAbsence::Process() {
  static LibraryStatic<RegistryAbsence> absence;
  return absence.Get();
}

RegistryAbsence& RegistryAbsence::KeyPaths() {
  static LibraryStatic<RegistryAbsence> absence;
  return absence.Get();
}

bool RegistryAbsence::Remembered(const std::string& key) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto found = m_values.find(key);
  return found != m_values.end() && GetTickCount64() - found->second.seenMs < kRememberMs;
}

bool RegistryAbsence::Note(const std::string& key) {
  ULONGLONG now = GetTickCount64();
  std::lock_guard<std::mutex> hold(m_lock);
  auto found = m_values.find(key);
  if (found == m_values.end()) {
    if (m_values.size() >= kMaxValues) DropExpired(now);
    // Past the cap the value is reported but not remembered: the memory is
    // an economy, never a reason to hide an absence.
    if (m_values.size() < kMaxValues) m_values.emplace(key, Entry{now, now});
    return true;
  }
  found->second.seenMs = now;
  if (now - found->second.reportedMs < kReportEveryMs) return false;
  found->second.reportedMs = now;
  return true;
}

bool RegistryAbsence::ReportedLately(const std::string& key) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto found = m_values.find(key);
  return found != m_values.end() && GetTickCount64() - found->second.reportedMs < kReportEveryMs;
}

void RegistryAbsence::Forget(const std::string& key) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_values.erase(key);
}

void RegistryAbsence::Clear() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_values.clear();
}

void RegistryAbsence::DropExpired(ULONGLONG nowMs) {
  // An entry still within its report period is kept: dropping it would let
  // the next read of that value log again.
  for (auto it = m_values.begin(); it != m_values.end();)
    it = nowMs - it->second.reportedMs >= kReportEveryMs ? m_values.erase(it) : std::next(it);
}
