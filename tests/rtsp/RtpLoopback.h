// A receiving session on the loopback address for the RTP and RTCP tests: a
// scheduler with the silent environment, a session from SDP text, a UDP
// "camera" that sends RTP and RTCP to it, and a memory sink recording frames.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

#include "rtsp/BasicTaskScheduler.h"
#include "rtsp/DebugUsageEnvironment.h"
#include "rtsp/MediaSession.h"
#include "rtsp/MemorySink.h"

namespace rtsp_test {

using Bytes = std::vector<unsigned char>;

struct Frame {
  Bytes data;
  unsigned mediaType, index, timeMs;
  unsigned short tag;
};

// A bound UDP socket on a loopback address.
class UdpEndpoint {
 public:
  explicit UdpEndpoint(const char* address = "127.0.0.1", unsigned short port = 0);
  ~UdpEndpoint();
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;
  unsigned short Port() const { return m_port; }
  int Descriptor() const { return m_fd; }
  void SendTo(unsigned short port, const Bytes& datagram) const;
  // The next datagram, empty when none came within timeoutMs.
  Bytes Receive(int timeoutMs) const;

 private:
  int m_fd = -1;
  unsigned short m_port = 0;
};

// An RTP packet (version 2, no CSRC) with the given fields and payload.
Bytes RtpPacket(uint16_t seq, uint32_t timestamp, bool marker, const Bytes& payload, uint8_t payloadType = 96,
                uint32_t ssrc = 0x01020304);

class Session {
 public:
  // sdp: one or more media; each is initiated with the given offset.
  explicit Session(const std::string& sdp, int specialRTPOffset = 0);
  ~Session();

  MediaSubsession* Subsession(size_t index);
  // Tells subsession `index` where the server is (the camera endpoint's
  // address), with RTCP going to rtcpListener's port.
  void SetServer(size_t index, unsigned short rtcpListenerPort);
  // Starts a sink (MemorySink unless given) on the subsession's read source.
  MemorySink* StartSink(size_t index, MemorySink* sink = nullptr, unsigned long code = 98);
  // Runs the loop until `count` frames arrived or timeoutMs passed.
  void RunUntilFrames(size_t count, int timeoutMs = 3000);
  // Runs the loop for about timeoutMs.
  void RunFor(int timeoutMs);

  UsageEnvironment& Env() { return *m_env; }
  BasicTaskScheduler& Scheduler() { return *m_scheduler; }
  std::vector<Frame> frames;

 private:
  static void Record(void* context, unsigned char* data, unsigned size, unsigned mediaType, unsigned index,
                     unsigned timeMs, unsigned short tag);
  static void Timeout(void* session);

  BasicTaskScheduler* m_scheduler;
  UsageEnvironment* m_env;
  MediaSession* m_session = nullptr;
  std::vector<MemorySink*> m_sinks;
  size_t m_wanted = 0;
  char m_watch = 0;
};

}  // namespace rtsp_test
