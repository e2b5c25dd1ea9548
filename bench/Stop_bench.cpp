// Stop: the host's __StopEventListener then __delete, through the loaded
// library, while the device client's listener is blocked on a silent device
// (a Cpro or VideoIQ stream that sends nothing, a CrossPoint counter that
// never answers its poll), or, for UDP Technology, inside its RTSP receiver's
// loop on GStreamer's RTSP server streaming metadata. The floor: stopping and joining a bare thread that waits on its
// stop event, the mechanism the stop is built on. Goal: under 20 ms.
//
// Usage: Stop_bench [stops per repetition] [repetitions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "BenchStats.h"
#include "Common/Registry.h"
#include "Common/VThread.h"
#include "CommonL/Log.h"
#include "CommonL/Wait.h"
#include "ExternalAnalytics/FakeHttpDevice.h"
#include "ExternalAnalytics/TestDeviceClient.h"
#include "ExternalAnalytics/VCAPacketJoiner.h"
#include "peers/FakeCproCamera.h"
#include "peers/FakeVideoIQCamera.h"
#include "peers/GstRtspServer.h"
#include "support/TestSupport.h"
#include "tools/AnalyticsLibrary.h"

using namespace quorl_test;
using Clock = std::chrono::steady_clock;

namespace {

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

bool WaitUntil(const std::function<bool()>& done) {
  for (int waited = 0; waited < 5000; ++waited) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

unsigned WaitForStop(void* argument) {
  WaitForSingleObject(static_cast<CVThread*>(argument)->GetStopEvent(), INFINITE);
  return 0;
}

double BareThreadStop() {
  CVThread thread;
  thread.StartThread(WaitForStop, &thread, 4, "QUORL");
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Clock::time_point start = Clock::now();
  thread.StopThread();
  return Microseconds(Clock::now() - start);
}

// One client of the device type, configured for its device and listening
// until reached() says the device has it; the time its stop and delete take.
double ClientStop(AnalyticsLibrary& library, int deviceType, const std::function<void(void*)>& configure,
                  const std::function<bool()>& reached) {
  void* client = library.CExternalAnalyticsClient__new();
  library.CExternalAnalyticsClient__Initialize(client, deviceType);
  configure(client);
  library.CExternalAnalyticsClient__StartEventListener(client, 0, 0);
  if (!WaitUntil(reached)) {
    fprintf(stderr, "device type %d never reached its device\n", deviceType);
    abort();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Clock::time_point start = Clock::now();
  library.CExternalAnalyticsClient__StopEventListener(client);
  library.CExternalAnalyticsClient__delete(client);
  double took = Microseconds(Clock::now() - start);
  // __delete has joined them; the kernel lists a joined thread a moment longer.
  if (!WaitUntil([] { return ThreadCount("QUORL") == 0; })) {
    fprintf(stderr, "device type %d left a thread running after __delete\n", deviceType);
    abort();
  }
  return took;
}

// A metadata packet of a UDP Technology camera: its header, then a VCA
// document without events.
std::string EmptyMetadataDocument() {
  std::string header(VCAPacketJoiner::kHeaderBytes, '\0');
  header[0] = static_cast<char>(VCAPacketJoiner::kHeaderBytes);
  return header + "<vca><events></events></vca>";
}

std::vector<double> Repeat(int repetitions, int stops, const std::function<double()>& one) {
  std::vector<double> medians;
  for (int rep = 0; rep < repetitions; ++rep) {
    std::vector<double> samples;
    for (int i = 0; i < stops; ++i) samples.push_back(one());
    medians.push_back(quorl_bench::Percentile(samples, 50));
  }
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  const int stops = argc > 1 ? atoi(argv[1]) : 10;
  const int repetitions = argc > 2 ? atoi(argv[2]) : 5;
  g_bLogOutputToConsole = false;
  if (getenv("QUORL_TEST_NAMESPACE") == nullptr) {
    fprintf(stderr, "run inside scripts/in-test-namespace (the registry and recorder port live there)\n");
    return 2;
  }
  AnalyticsLibrary library(QUORL_LIBRARY_PATH);
  if (!library.Usable()) {
    fprintf(stderr, "%s\n", library.Error().c_str());
    return 2;
  }
  FakeRecorder recorder;
  RecorderPortSetting recorderPort(recorder.Port());
  const int channel = 900;
  {
    CString key;
    key.Format("SOFTWARE\\DRX Tech\\Quorl DVR\\Channel%d", channel);
    CRegistry registry;
    registry.ChangeNode(key, nullptr, 0, KEY_ALL_ACCESS);
    registry.WriteValue("IPCameraAddress", "127.0.0.1");
  }
  std::vector<double> floor = Repeat(repetitions, stops, BareThreadStop);
  printf("stop then delete, listener blocked on a silent device: %d stops x %d repetitions (medians)\n", stops,
         repetitions);

  // A camera of the channel on port, with the account "admin" / password.
  auto cameraLogin = [&](unsigned short port, const char* password) {
    return [&library, channel, port, password](void* client) {
      library.CExternalAnalyticsClient__put_QuorlCameraNumber(client, channel);
      library.CExternalAnalyticsClient__put_HTTPPort(client, port);
      library.CExternalAnalyticsClient__put_Username(client, const_cast<char*>("admin"));
      library.CExternalAnalyticsClient__put_Password(client, const_cast<char*>(password));
    };
  };

  std::vector<double> cpro = Repeat(repetitions, stops, [&] {
    FakeCproCamera camera("admin", "s3cret");
    return ClientStop(library, 6, cameraLogin(camera.Port(), "s3cret"), [&] { return camera.Streams() >= 1; });
  });
  quorl_bench::PrintFigure("stop_cpro_type6", cpro, floor, "us");

  std::vector<double> videoIQ = Repeat(repetitions, stops, [&] {
    FakeVideoIQCamera camera(FakeVideoIQCamera::Options{});
    return ClientStop(library, 0, cameraLogin(camera.Port(), "secret"), [&] { return camera.StreamsOpened() >= 1; });
  });
  quorl_bench::PrintFigure("stop_videoiq_type0", videoIQ, floor, "us");

  std::vector<double> crossPoint = Repeat(repetitions, stops, [&] {
    FakeHttpDevice counter({}, FakeHttpDevice::AtEnd::StaySilent);
    return ClientStop(
        library, 2,
        [&](void* client) {
          library.CExternalAnalyticsClient__put_DataURL(client, const_cast<char*>("http://127.0.0.1/data/visitors.xml"));
          library.CExternalAnalyticsClient__put_HTTPPort(client, counter.Port());
        },
        [&] { return counter.Connections() >= 1; });
  });
  quorl_bench::PrintFigure("stop_crosspoint_type2", crossPoint, floor, "us");

  // One server for every stop: each session gets a pipeline of its own.
  if (!GstRtspServer::Available()) {
    printf("UDP Technology: skipped, GStreamer's RTSP server is not installed\n");
    return 0;
  }
  GstRtspServer::Options options;
  options.video = options.audio = false;
  options.metaPayloads = {EmptyMetadataDocument()};
  GstRtspServer server(options);
  if (!server.Started()) return 2;
  {
    CString key;
    key.Format("SOFTWARE\\DRX Tech\\Quorl DVR\\Channel%d", channel);
    CRegistry registry;
    registry.ChangeNode(key, nullptr, 0, KEY_ALL_ACCESS);
    registry.WriteValue("RtspPort", DWORD(server.Port()));
    registry.WriteValue("IPCameraURL", "/stream");
  }
  for (int type : {1, 3}) {
    std::vector<double> udpTech = Repeat(repetitions, stops, [&] {
      void* handle = nullptr;
      return ClientStop(
          library, type,
          [&](void* client) {
            handle = client;
            library.CExternalAnalyticsClient__put_QuorlCameraNumber(client, channel);
          },
          // The session plays and a document went through the receiver.
          [&] { return library.CExternalAnalyticsClient__IsReceivingEvents(handle) == 1; });
    });
    quorl_bench::PrintFigure("stop_udptech_type" + std::to_string(type), udpTech, floor, "us");
  }
  return 0;
}
