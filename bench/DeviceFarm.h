// Idle devices of every kind for the cost benchmarks, served by a child
// process: their threads' CPU time and memory stay out of the measured
// process. Cameras are connected but send nothing (a Cpro or VideoIQ stream
// without events, a GStreamer RTSP session without metadata packets); the
// CrossPoint counter answers each poll with a report that holds no day.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include "ExternalAnalytics/TestDeviceClient.h"
#include "tools/AnalyticsLibrary.h"

namespace quorl_bench {

// The device types the facade creates a client for.
extern const std::vector<int> kDeviceTypes;

class DeviceFarm {
 public:
  // Devices enough for clientsPerKind clients of each kind; forks, so it is
  // made before the process starts any thread.
  explicit DeviceFarm(int clientsPerKind);
  ~DeviceFarm();
  DeviceFarm(const DeviceFarm&) = delete;
  DeviceFarm& operator=(const DeviceFarm&) = delete;

  bool Started() const { return m_child > 0 && m_recorder != 0; }
  unsigned short RecorderPort() const { return m_recorder; }

  // A client of the device type on the channel (its own per client: the
  // RTSP client ports follow the channel), listening to the index-th device
  // of its kind; the channel's registry values are written here.
  void* StartClient(AnalyticsLibrary& library, int deviceType, int channel, int index) const;

  // Waits until the clients counted per device type hold their device
  // connections (the CrossPoint counter holds none between polls).
  bool WaitConnected(const std::vector<int>& clientsOfType, int timeoutMs) const;
  // Established connections from this process to the devices of a kind.
  int Connections(const std::vector<unsigned short>& ports) const;

 private:
  pid_t m_child = -1;
  int m_toChild = -1;
  unsigned short m_recorder = 0, m_counter = 0;
  std::vector<unsigned short> m_cpro, m_videoIQ, m_rtsp;
};

// The measured process: its devices (forked first, before any thread), the
// library loaded as the host loads it, and the recorder's port in the
// registry of the private test namespace.
class BenchProcess {
 public:
  explicit BenchProcess(int clientsPerKind);
  // Whether the benchmark can run; prints why not.
  bool Ready() const;

  DeviceFarm farm;
  AnalyticsLibrary library;

 private:
  std::optional<quorl_test::RecorderPortSetting> m_recorderPort;
};

// Stops and deletes clients, then waits until their threads have left.
void DeleteClients(AnalyticsLibrary& library, std::vector<void*>& clients);

}  // namespace quorl_bench
