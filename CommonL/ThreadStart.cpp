#include "CommonL/ThreadStart.h"

#include <chrono>

#include "CommonL/Log.h"

namespace {

// Long enough that only a stuck start is reported, not a loaded machine.
constexpr std::chrono::seconds kReportStuckAfter{5};

}  // namespace

void CThreadStartHandshake::Started() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_started = true;
  // Notified under the lock: the creator cannot see m_started, return and
  // destroy the handshake before this call has finished with it.
  m_signal.notify_one();
}

void CThreadStartHandshake::Wait() {
  auto begin = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(m_mutex);
  auto started = [this] { return m_started; };
  if (!m_signal.wait_for(lock, kReportStuckAfter, started)) {
    // The dialog script blocks this thread; the new thread may still report in meanwhile.
    lock.unlock();
    LOG_ASSERT("%s: thread not started", m_creator);
    lock.lock();
    m_signal.wait(lock, started);
  }
  lock.unlock();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  if (took.count() > 0)
    LOG_WARNING("%s: thread took %d milliseconds to start", m_creator, static_cast<int>(took.count()));
}
