// Event to alarm: a fake device writes an event line, the device client's
// listener reads it and hands it to the framework, and the fake recorder
// receives the "AlarmEvent" request with "Alarmed" 1. Its latency (device
// write to the recorder's receipt) is set beside the floor: a bare loopback
// request/reply of the same frame over a kept connection to the same recorder.
//
// Usage: AlarmLatency_bench [events per repetition] [repetitions] [ours|floor]
// (the third argument runs one side only, e.g. under strace).
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchStats.h"
#include "Common/SimpleSocket.h"
#include "CommonL/Log.h"
#include "ExternalAnalytics/TestDeviceClient.h"
#include "support/LoopbackPeer.h"

using namespace quorl_test;
using Clock = std::chrono::steady_clock;

namespace {

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void WriteAllOrDie(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) abort();
    sent += static_cast<size_t>(n);
  }
}

void ReadExactlyOrDie(int fd, char* data, size_t size) {
  for (size_t got = 0; got < size;) {
    ssize_t n = recv(fd, data + got, size - got, 0);
    if (n <= 0) abort();
    got += static_cast<size_t>(n);
  }
}

// The device's side and the client that listens to it: one event line per
// write ("1" starts the rule's event, "0" ends it).
class EventRoad {
 public:
  explicit EventRoad(FakeRecorder& recorder) : m_recorder(recorder), m_port(recorder.Port()) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
    m_device = fds[0];
    int listened = fds[1];
    m_client.AddRuleMapping(7, "Door", 0);
    m_client.body = [listened](TestDeviceClient& client) -> unsigned {
      CSimpleSocket socket;
      socket.Attach(listened, 0);
      socket.SetTimeOut(60000);
      socket.SetStopEvent(client.GetEventListenerStopEvent());
      for (;;) {
        char line[64] = {};
        if (socket.ReceiveUntilDelimiter("\n", line, sizeof line - 1, 0) != 1) break;
        client.UpdateAnalyticsEvent("door-1", line[0] == '1', "Door", nullptr, "bench");
      }
      return 0;
    };
    if (m_client.StartEventListener(0, nullptr) != 1) abort();
  }
  ~EventRoad() {
    m_client.StopEventListener();
    close(m_device);
  }

  // The microseconds from the device's write to the recorder's receipt.
  double Alarm(int alarmed) {
    size_t before = m_seen;
    Clock::time_point start = Clock::now();
    WriteAllOrDie(m_device, alarmed ? "1\n" : "0\n");
    if (!m_recorder.WaitForRequests(before + 1, 10000)) abort();
    m_seen = before + 1;
    FakeRecorder::Request request = m_recorder.Latest();
    if (request.Field("Alarmed") != (alarmed ? "1" : "0")) abort();
    return Microseconds(request.at - start);
  }

 private:
  FakeRecorder& m_recorder;
  RecorderPortSetting m_port;
  TestDeviceClient m_client;
  int m_device = -1;
  size_t m_seen = 0;
};

// The floor: the same frame sent by hand, its reply read by hand.
class BareRequest {
 public:
  BareRequest(FakeRecorder& recorder, std::string frame) : m_frame(std::move(frame)) {
    m_fd = ConnectLoopback(recorder.Port());
    if (m_fd < 0) abort();
  }
  ~BareRequest() { close(m_fd); }
  double RoundTrip() {
    Clock::time_point start = Clock::now();
    WriteAllOrDie(m_fd, m_frame);
    char prefix[14];
    ReadExactlyOrDie(m_fd, prefix, sizeof prefix);
    std::vector<char> reply(static_cast<size_t>(atol(std::string(prefix + 2, 10).c_str())));
    ReadExactlyOrDie(m_fd, reply.data(), reply.size());
    return Microseconds(Clock::now() - start);
  }

 private:
  std::string m_frame;
  int m_fd = -1;
};

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? atoi(argv[1]) : 2000;
  const int repetitions = argc > 2 ? atoi(argv[2]) : 5;
  const std::string only = argc > 3 ? argv[3] : "";
  g_bLogOutputToConsole = false;
  if (getenv("QUORL_TEST_NAMESPACE") == nullptr) {
    fprintf(stderr, "run inside scripts/in-test-namespace (the registry and recorder port live there)\n");
    return 2;
  }
  FakeRecorder recorder;
  std::string frame;
  std::vector<double> oursP50, oursP99, floorP50, floorP99;
  {
    EventRoad road(recorder);
    for (int warm = 0; warm < 50; ++warm) road.Alarm(warm % 2 == 0);
    road.Alarm(1);
    const std::string raw = recorder.Latest().raw;
    char prefix[16];
    snprintf(prefix, sizeof prefix, "[[%010d]]", static_cast<int>(raw.size()));
    frame = prefix + raw;
    road.Alarm(0);
    for (int rep = 0; rep < repetitions && only != "floor"; ++rep) {
      std::vector<double> samples;
      for (int i = 0; i < events; ++i) {
        samples.push_back(road.Alarm(1));
        road.Alarm(0);
      }
      oursP50.push_back(quorl_bench::Percentile(samples, 50));
      oursP99.push_back(quorl_bench::Percentile(samples, 99));
    }
  }
  {
    BareRequest bare(recorder, frame);
    for (int warm = 0; warm < 50; ++warm) bare.RoundTrip();
    for (int rep = 0; rep < repetitions && only != "ours"; ++rep) {
      std::vector<double> samples;
      // Two frames per sample pair, as the client sends "Alarmed" 1 and 0.
      for (int i = 0; i < events; ++i) {
        samples.push_back(bare.RoundTrip());
        bare.RoundTrip();
      }
      floorP50.push_back(quorl_bench::Percentile(samples, 50));
      floorP99.push_back(quorl_bench::Percentile(samples, 99));
    }
  }
  if (!only.empty()) return 0;
  printf("event to alarm: %d events x %d repetitions, %zu-byte request frame\n", events, repetitions, frame.size());
  quorl_bench::PrintFigure("event_to_alarm_p50", oursP50, floorP50, "us");
  quorl_bench::PrintFigure("event_to_alarm_p99", oursP99, floorP99, "us");
  return 0;
}
