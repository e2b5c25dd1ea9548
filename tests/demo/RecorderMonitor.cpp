// The recorder's local server for the demonstration: listens where the library
// sends its requests and prints one line per request received, until it is
// terminated. Usage: quorl-recorder-monitor [port] (default 33801, the
// library's default "VAServerPort").
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "peers/FakeRecorder.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void Stop(int) { g_stop = 1; }

// "ExternalAlarm AlarmEvent: RuleID=7 Alarmed=1", rows after the first joined by " | ".
std::string Describe(const quorl_test::FakeRecorder::Request& request) {
  std::string line = request.Field("Command") + " " + request.Field("Operation") + ":";
  for (size_t i = 0; i < request.rows.size(); ++i) {
    if (i > 0) line += " |";
    for (const std::string& column : request.columns) {
      if (column == "Command" || column == "Operation") continue;
      auto field = request.rows[i].find(column);
      if (field != request.rows[i].end() && !field->second.empty()) line += " " + column + "=" + field->second;
    }
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  unsigned short port = static_cast<unsigned short>(argc > 1 ? atoi(argv[1]) : 33801);
  signal(SIGINT, Stop);
  signal(SIGTERM, Stop);
  quorl_test::FakeRecorder recorder(quorl_test::FakeRecorder::Mode::KeepConnection, 0, port);
  printf("recorder: listening on 127.0.0.1:%d\n", recorder.Port());
  size_t shown = 0;
  while (!g_stop) {
    if (!recorder.WaitForRequests(shown + 1, 200)) continue;
    auto requests = recorder.Requests();
    for (; shown < requests.size(); ++shown) printf("recorder: received %s\n", Describe(requests[shown]).c_str());
  }
  return 0;
}
