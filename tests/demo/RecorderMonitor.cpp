// The recorder for the demonstration: listens where the library sends its
// requests and prints one line per request received, until it is terminated.
// Like the recorder it keeps its camera channels' settings: each
// CHANNEL=ADDRESS argument stores the channel's camera address, and
// CHANNEL=ADDRESS:RTSPPORT/PATH its RTSP port and path too. With --log=FILE,
// every request (repeats too) is also written to FILE, one line each.
// Usage: quorl-recorder-monitor PORT [--log=FILE] [CHANNEL=ADDRESS[:RTSPPORT/PATH]...]
// (PORT 33801 is the library's default "VAServerPort").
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
  const char* equals = strchr(argument, '=');
  if (!equals) return;
  std::string address = equals + 1, path;
  unsigned long rtspPort = 0;
  size_t colon = address.find(':');
  if (colon != std::string::npos) {
    size_t slash = address.find('/', colon);
    rtspPort = strtoul(address.substr(colon + 1, slash - colon - 1).c_str(), nullptr, 10);
    if (slash != std::string::npos) path = address.substr(slash);
    address.erase(colon);
  }
  CString key;
  key.Format("SOFTWARE\\DRX Tech\\Quorl DVR\\Channel%d", channel);
  CRegistry registry;
  registry.ChangeNode(key, nullptr, 0, KEY_ALL_ACCESS);
  registry.WriteValue("IPCameraAddress", address.c_str());
  if (rtspPort) {
    registry.WriteValue("RtspPort", DWORD(rtspPort));
    registry.WriteValue("IPCameraURL", path.c_str());
  }
  printf("recorder: camera channel %d is at %s%s\n", channel, address.c_str(),
         rtspPort ? (" (RTSP port " + std::to_string(rtspPort) + ", path " + path + ")").c_str() : "");
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  unsigned short port = static_cast<unsigned short>(argc > 1 ? atoi(argv[1]) : 33801);
  g_bLogOutputToConsole = false;  // the settings calls log to the journal only
  const char kLogOption[] = "--log=";
  FILE* log = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (strncmp(argv[i], kLogOption, sizeof kLogOption - 1) != 0) {
      StoreCameraAddress(argv[i]);
    } else if (!(log = fopen(argv[i] + sizeof kLogOption - 1, "we"))) {
      perror(argv[i]);
      return 1;
    }
  }
  signal(SIGINT, Stop);
  signal(SIGTERM, Stop);
  quorl_test::FakeRecorder recorder(quorl_test::FakeRecorder::Mode::KeepConnection, 0, port);
  printf("recorder: listening on 127.0.0.1:%d\n", recorder.Port());
  // A metadata stream sends an overlay request per document: a run of equal
  // requests is shown once, then counted.
  size_t shown = 0, repeats = 0;
  std::string last;
  auto flushRepeats = [&] {
    if (repeats) printf("recorder: received the same %zu more time%s\n", repeats, repeats > 1 ? "s" : "");
    repeats = 0;
  };
  while (!g_stop) {
    if (!recorder.WaitForRequests(shown + 1, 1000)) {
      flushRepeats();
      continue;
    }
    auto requests = recorder.Requests();
    for (; shown < requests.size(); ++shown) {
      std::string line = Describe(requests[shown]);
      if (log) {
        fprintf(log, "%s\n", line.c_str());
        fflush(log);
      }
      if (line == last) {
        ++repeats;
        continue;
      }
      flushRepeats();
      printf("recorder: received %s\n", line.c_str());
      last = line;
    }
  }
  flushRepeats();
  if (log) fclose(log);
  return 0;
}
