// A CrossPoint counter on the loopback address: every request gets the report
// of its index, and the request is closed after the reply.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "support/LoopbackPeer.h"

namespace quorl_test {

class FakeCounter {
 public:
  explicit FakeCounter(std::function<std::string(int)> report)
      : m_report(std::move(report)), m_thread([this] { Serve(); }) {}
  ~FakeCounter() { m_stop = true; }
  FakeCounter(const FakeCounter&) = delete;
  FakeCounter& operator=(const FakeCounter&) = delete;

  unsigned short Port() const { return m_listener.Port(); }
  int Requests() const { return m_requests; }

 private:
  void Serve();

  std::function<std::string(int)> m_report;
  LoopbackListener m_listener;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_requests{0};
  ScopedThread m_thread;  // last: joined first
};

// Today's visitors grow with each report (report 0 answers GetRules); one
// alarm of the mapped entrance.
std::string CounterReport(int index);
// The same without the alarm, which the client would look up in the
// analytics database on the device's thread.
std::string CounterReportWithoutAlarms(int index);

// The local date, daysAgo days back, as strftime's format gives it.
std::string LocalDate(const char* format, int daysAgo = 0);

}  // namespace quorl_test
