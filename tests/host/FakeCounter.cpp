/*
 * Serve answers each loopback connection with the report for its index and closes it, polling
 * m_stop between accepts; Report builds the CrossPoint XML for today's local date, with today's
 * entrance visitors and optionally one alarm row.
 */
#include "host/FakeCounter.h"

#include <time.h>

namespace quorl_test {

void FakeCounter::Serve() {
  while (!m_stop) {
    int fd = m_listener.Accept(100);
    if (fd < 0) continue;
    std::string request;
    // The request is read a byte at a time up to the blank line; an empty read ends the loop and
    // the request still gets a reply.
    while (request.find("\r\n\r\n") == std::string::npos) {
      std::string more = ReadExactly(fd, 1, 2000);
      if (more.empty()) break;
      request += more;
    }
    // The index counts up from 0, so the first connection gets report 0.
    std::string body = m_report(m_requests++);
    SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    CloseFd(fd);
  }
}

namespace {
std::string Report(int index, bool alarm) {
  std::string today = LocalDate("%Y-%m-%d");
  std::string alarms = alarm ? "<cp:Alarms><cp:Day date=\"" + today +
                                   "\"><cp:Entrance name=\"Main\"><cp:Alarm time=\"10:00:00\" "
                                   "detectedObject=\"person\"/></cp:Entrance></cp:Day></cp:Alarms>"
                             : "";
  return "<?xml version=\"1.0\"?><cp:CrossPointDataFile xmlns:cp=\"urn:CrossPointDataFile-schema\"><cp:Visitors>"
         "<cp:Day date=\"" + today + "\"><cp:Entrance name=\"Main\" in=\"" + std::to_string(10 + index) +
         "\" out=\"4\"/></cp:Day></cp:Visitors>" + alarms + "</cp:CrossPointDataFile>";
}
}  // namespace

std::string CounterReport(int index) { return Report(index, true); }
std::string CounterReportWithoutAlarms(int index) { return Report(index, false); }

std::string LocalDate(const char* format, int daysAgo) {
  time_t when = time(nullptr) - time_t(daysAgo) * 86400;
  struct tm local;
  localtime_r(&when, &local);
  char text[32];
  strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace quorl_test
