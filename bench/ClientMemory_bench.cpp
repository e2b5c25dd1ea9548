// Memory: the resident memory a client costs, per device type: the growth of
// the process's resident set when N clients of the type listen to idle
// devices (another process), per client, beside the floor: the growth per
// bare worker thread waiting on its stop event (N of them), the least a
// client whose listener is a thread of its own can cost. With it, the
// threads each client runs.
//
// Usage: ClientMemory_bench [clients] [repetitions]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchStats.h"
#include "Common/VThread.h"
#include "CommonL/Wait.h"
#include "DeviceFarm.h"
#include "support/TestSupport.h"

namespace {

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return 0;
}

// Each measurement starts from a heap that has handed back what it could.
long SettledResidentKb() {
  malloc_trim(0);
  return ResidentKb();
}

unsigned WaitForStop(void* argument) {
  WaitForSingleObject(static_cast<CVThread*>(argument)->GetStopEvent(), INFINITE);
  return 0;
}

double BareThreadKb(int count) {
  long before = SettledResidentKb();
  std::vector<std::unique_ptr<CVThread>> threads;
  for (int i = 0; i < count; ++i) {
    threads.push_back(std::make_unique<CVThread>());
    threads.back()->StartThread(WaitForStop, threads.back().get(), 4, "QUORL");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double perThread = double(ResidentKb() - before) / count;
  threads.clear();  // each stops and joins its thread
  return perThread;
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? atoi(argv[1]) : 256;
  const int repetitions = argc > 2 ? atoi(argv[2]) : 3;
  quorl_bench::BenchProcess process(clients);
  if (!process.Ready()) return 2;
  AnalyticsLibrary& library = process.library;
  const quorl_bench::DeviceFarm& farm = process.farm;

  std::vector<double> floor;
  for (int i = 0; i < repetitions; ++i) floor.push_back(BareThreadKb(clients));
  printf("resident memory per client, %d clients of one type listening to idle devices; %d repetitions "
         "(medians); process before any client: %ld kB\n",
         clients, repetitions, SettledResidentKb());

  const int threadsBefore = quorl_test::ThreadCount();
  for (int type : quorl_bench::kDeviceTypes) {
    std::vector<double> perClient, threadsPerClient;
    for (int rep = 0; rep < repetitions; ++rep) {
      long before = SettledResidentKb();
      std::vector<void*> started;
      for (int i = 0; i < clients; ++i) started.push_back(farm.StartClient(library, type, i, i));
      if (!farm.WaitConnected(std::vector<int>(static_cast<size_t>(clients), type), 120000)) {
        fprintf(stderr, "device type %d: the clients did not all reach their devices\n", type);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::seconds(2));  // sessions play, first polls are done
      perClient.push_back(double(ResidentKb() - before) / clients);
      threadsPerClient.push_back(double(quorl_test::ThreadCount() - threadsBefore) / clients);
      quorl_bench::DeleteClients(library, started);
    }
    quorl_bench::PrintFigure("rss_per_client_type" + std::to_string(type), perClient, floor, "kB");
    printf("%-30s %.1f threads per client\n", "", quorl_bench::Percentile(threadsPerClient, 50));
  }
  return 0;
}
