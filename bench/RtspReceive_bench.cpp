// RTSP receive: the CPU time (user+sys) one metadata packet costs our
// receiver, the way the UDP Technology client runs it (the analytics RTSP
// session, RTP over the RTSP connection, every packet handed to the VCA packet
// joiner; the joined documents' processing left out). The floor: GStreamer's
// RTSP client (rtspsrc into a fakesink, bench/gst_rtsp_receive.py) receiving
// the same stream from the same server, GStreamer's RTSP server. Each side is
// measured over the same number of packets after a warm-up, as its process's
// CPU time. Goal: at most GStreamer's.
//
// Usage: RtspReceive_bench [packets per repetition] [repetitions] [packets per second]
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "BenchStats.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/Wait.h"
#include "ExternalAnalytics/VCAPacketJoiner.h"
#include "peers/GstRtspServer.h"
#include "rtsp/AnalyticsRTSPClient.h"

using quorl_test::GstRtspServer;

namespace {

const unsigned kWarmupPackets = 1000;
const char kGstReceiver[] = QUORL_SOURCE_DIR "/bench/gst_rtsp_receive.py";

double ProcessCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// A VCA document of about 3 kB as a camera sends it: over three RTP
// payloads, the first behind the 32-byte header.
std::vector<std::string> DocumentPayloads() {
  std::string objects;
  for (int id = 0; objects.size() < 2900; ++id)
    objects += "<object><id>" + std::to_string(id) + "</id><bb><x>100</x><y>200</y><w>50</w><h>40</h></bb></object>";
  std::string text = "<vca><objects>" + objects + "</objects></vca>";
  std::string header(VCAPacketJoiner::kHeaderBytes, '\0');
  header[0] = 32;
  size_t third = text.size() / 3;
  return {header + text.substr(0, third), text.substr(third, third), text.substr(2 * third)};
}

struct OurReceiver {
  unsigned packets = 0;
  unsigned last = 0;  // the packet that ends the measurement
  unsigned documents = 0;
  double startCpu = 0, endCpu = 0;
  VCAPacketJoiner joiner;
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ~OurReceiver() { CloseHandle(stop); }

  // What the UDP Technology client does with a frame, up to the document.
  static void Frame(void* context, unsigned char* data, unsigned size, unsigned mediaType, unsigned, unsigned,
                    unsigned short tag) {
    auto* self = static_cast<OurReceiver*>(context);
    if (++self->packets == kWarmupPackets) self->startCpu = ProcessCpuSeconds();
    if (mediaType == FRAME_MEDIA_METADATA && size >= 4) {
      CString document;
      if (self->joiner.Take(data, size, tag, document)) ++self->documents;
    }
    if (self->packets == self->last) {
      self->endCpu = ProcessCpuSeconds();
      SetEvent(self->stop);
    }
  }
};

// Our CPU seconds for the packets after the warm-up; < 0 on failure.
double Ours(const std::string& url, unsigned packets, unsigned rate) {
  OurReceiver state;
  state.last = kWarmupPackets + packets;
  bool played = false;
  std::thread thread([&] {
    AnalyticsRTSPClient receiver(&state, OurReceiver::Frame, "control");
    receiver.SetActiveStream("metadata");
    played = receiver.Start(url.c_str(), state.stop) == 1;
    if (played) receiver.Run();
    SetEvent(state.stop);
  });
  // A stream that stops short ends the run rather than hanging it.
  WaitForSingleObject(state.stop, static_cast<DWORD>(30000 + 1000ull * state.last / rate));
  SetEvent(state.stop);
  thread.join();
  if (!played || state.packets < state.last || state.documents < packets / 4) {
    fprintf(stderr, "our receiver: %u packets, %u documents\n", state.packets, state.documents);
    return -1;
  }
  return state.endCpu - state.startCpu;
}

// GStreamer's CPU seconds for the packets after the warm-up; < 0 on failure.
double Gstreamer(const std::string& url, unsigned packets) {
  std::string command = std::string("/usr/bin/python3 ") + kGstReceiver + " " + url + " " +
                        std::to_string(kWarmupPackets) + " " + std::to_string(packets);
  FILE* out = popen(command.c_str(), "r");
  if (!out) return -1;
  double cpu = -1;
  if (fscanf(out, "cpu %lf", &cpu) != 1) cpu = -1;
  return pclose(out) == 0 ? cpu : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned packets = argc > 1 ? atoi(argv[1]) : 20000;
  const int repetitions = argc > 2 ? atoi(argv[2]) : 5;
  const unsigned rate = argc > 3 ? atoi(argv[3]) : 10000;
  if (!GstRtspServer::Available()) {
    fprintf(stderr, "GStreamer's RTSP server is not installed\n");
    return 1;
  }
  GstRtspServer::Options options;
  options.video = options.audio = false;
  options.protocols = "tcp";
  options.metaPayloads = DocumentPayloads();
  options.metaRate = rate;
  GstRtspServer server(options);
  if (!server.Started()) return 1;

  double load[1] = {0};
  getloadavg(load, 1);
  printf("%u packets of about 1 kB at %u per second per repetition; load average %.1f on %u CPUs\n", packets,
         rate, load[0], std::thread::hardware_concurrency());
  std::vector<double> ours, gstreamer;
  for (int i = 0; i < repetitions; ++i) {
    double our = Ours(server.Url(), packets, rate);
    double their = Gstreamer(server.Url(), packets);
    if (our < 0 || their < 0) {
      fprintf(stderr, "repetition %d failed\n", i + 1);
      return 1;
    }
    ours.push_back(our * 1e6 / packets);
    gstreamer.push_back(their * 1e6 / packets);
  }
  quorl_bench::PrintFigure("rtsp_receive_cpu_per_packet", ours, gstreamer, "us");
  return 0;
}
