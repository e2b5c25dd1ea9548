// The recorder for the demonstration: listens where the library sends its
// requests and prints one line per request received, until it is terminated.
// Like the recorder it keeps its camera channels' settings: each
// CHANNEL=ADDRESS argument stores the channel's camera address.
// Usage: quorl-recorder-monitor PORT [CHANNEL=ADDRESS...] (PORT 33801 is the
// library's default "VAServerPort").
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Common/Registry.h"
#include "CommonL/Log.h"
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

void StoreCameraAddress(const char* argument) {
  int channel = atoi(argument);
  const char* address = strchr(argument, '=');
  if (!address) return;
  CString key;
  key.Format("SOFTWARE\\DRX Tech\\Quorl DVR\\Channel%d", channel);
  CRegistry registry;
  registry.ChangeNode(key, nullptr, 0, KEY_ALL_ACCESS);
  registry.WriteValue("IPCameraAddress", address + 1);
  printf("recorder: camera channel %d is at %s\n", channel, address + 1);
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  unsigned short port = static_cast<unsigned short>(argc > 1 ? atoi(argv[1]) : 33801);
  g_bLogOutputToConsole = false;  // the settings calls log to the journal only
  for (int i = 2; i < argc; ++i) StoreCameraAddress(argv[i]);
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
