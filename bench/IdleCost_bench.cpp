// Idle cost: the CPU time of a host process whose clients listen to idle
// devices of every kind (connected, silent; the CrossPoint counters answer
// their polls with empty reports), with one scavenger running, beside the
// same process with the library loaded and no client. The devices are
// another process. Goal: under 1 % of one core in total. With it, how often
// the process's threads wake, and how those wake-ups spread over its
// threads (a thread that polls shows as a steady rate).
//
// Usage: IdleCost_bench [seconds per window] [repetitions] [clients] [device types, e.g. 0,6]
#include <dirent.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchStats.h"
#include "DeviceFarm.h"

namespace {

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// Context switches of each live thread, by thread id.
std::map<std::string, long> SwitchesByThread() {
  std::map<std::string, long> switches;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);)
      if (line.find("ctxt_switches:") != std::string::npos) total += atol(line.c_str() + line.find(':') + 1);
    switches[entry->d_name] = total;
  }
  closedir(dir);
  return switches;
}

struct Window {
  double cpuMsPerSecond = 0;     // 10 is 1 % of one core
  double wakeupsPerSecond = 0;   // the whole process
  std::map<long, int> threadsAt;  // wake-ups per 10 s of one thread -> threads
};

Window Measure(int seconds) {
  rusage before, after;
  std::map<std::string, long> threadsBefore = SwitchesByThread();
  auto start = std::chrono::steady_clock::now();
  getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  getrusage(RUSAGE_SELF, &after);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Window window;
  double cpu = Seconds(after.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_utime) - Seconds(before.ru_stime);
  window.cpuMsPerSecond = 1000 * cpu / wall;
  window.wakeupsPerSecond =
      (after.ru_nvcsw + after.ru_nivcsw - before.ru_nvcsw - before.ru_nivcsw) / wall;
  for (const auto& [thread, switches] : SwitchesByThread()) {
    auto earlier = threadsBefore.find(thread);
    long woke = switches - (earlier == threadsBefore.end() ? 0 : earlier->second);
    ++window.threadsAt[static_cast<long>(woke * 10 / wall + 0.5)];
  }
  return window;
}

std::vector<Window> Windows(int repetitions, int seconds) {
  std::vector<Window> windows;
  for (int i = 0; i < repetitions; ++i) windows.push_back(Measure(seconds));
  return windows;
}

std::vector<double> Figures(const std::vector<Window>& windows, double Window::*figure) {
  std::vector<double> values;
  for (const Window& window : windows) values.push_back(window.*figure);
  return values;
}

void PrintSpread(const char* what, const Window& window) {
  printf("%s:", what);
  for (const auto& [wakeups, threads] : window.threadsAt) printf(" %dx%ld", threads, wakeups);
  printf("\n");
}

std::vector<int> TypeList(const char* text) {
  std::vector<int> types;
  for (const char* at = text; *at;) {
    char* end;
    types.push_back(static_cast<int>(strtol(at, &end, 10)));
    at = *end == ',' ? end + 1 : end;
    if (end == at && *at) break;
  }
  return types;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 10;
  const int repetitions = argc > 2 ? atoi(argv[2]) : 5;
  const int clients = argc > 3 ? atoi(argv[3]) : 64;
  std::vector<int> kinds = argc > 4 ? TypeList(argv[4]) : quorl_bench::kDeviceTypes;
  quorl_bench::BenchProcess process(clients);
  if (!process.Ready()) return 2;
  AnalyticsLibrary& library = process.library;
  const quorl_bench::DeviceFarm& farm = process.farm;

  std::vector<Window> floor = Windows(repetitions, seconds);

  std::vector<void*> started;
  std::vector<int> types;
  for (int i = 0; i < clients; ++i) {
    types.push_back(kinds[static_cast<size_t>(i) % kinds.size()]);
    started.push_back(farm.StartClient(library, types.back(), i, i));
  }
  void* scavenger = library.CScavenger__new();
  library.CScavenger__Start(scavenger);
  if (!farm.WaitConnected(types, 60000)) {
    fprintf(stderr, "the clients did not all reach their devices\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // sessions play, first polls are done
  std::vector<Window> ours = Windows(repetitions, seconds);
  int running = 0;
  for (void* client : started) running += library.CExternalAnalyticsClient__IsEventListenerRunning(client);
  // A VideoIQ client reconnects after its stream's 5 s of silence.
  bool connected = farm.WaitConnected(types, 10000);

  std::string kindText;
  for (int kind : kinds) kindText += (kindText.empty() ? "" : ",") + std::to_string(kind);
  printf("%d clients (device types %s in turn) and a scavenger, idle; %d s windows x %d (medians)\n", clients,
         kindText.c_str(), seconds, repetitions);
  // CPU milliseconds per second: 10 is 1 % of one core, the goal.
  quorl_bench::PrintFigure("idle_cpu", Figures(ours, &Window::cpuMsPerSecond),
                           Figures(floor, &Window::cpuMsPerSecond), "ms/s");
  quorl_bench::PrintFigure("idle_wakeups_per_s", Figures(ours, &Window::wakeupsPerSecond),
                           Figures(floor, &Window::wakeupsPerSecond), "/s");
  PrintSpread("threads x wake-ups per 10 s, last window with clients", ours.back());
  PrintSpread("threads x wake-ups per 10 s, last window without", floor.back());
  printf("listeners running at the end: %d of %d; device connections all held: %s\n", running, clients,
         connected ? "yes" : "no");

  library.CScavenger__Stop(scavenger);
  library.CScavenger__delete(scavenger);
  quorl_bench::DeleteClients(library, started);
  return 0;
}
