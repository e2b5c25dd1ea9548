// GStreamer's RTSP server (tests/peers/rtsp/gst_rtsp_server.py, run with the
// system Python) on an ephemeral loopback port: H.264, PCMU and an "X-HREF"
// metadata stream whose RTP payloads, first sequence number and packet rate
// the test chooses; TCP, UDP or both; no, Basic or Digest authentication. Its
// log names every SETUP's Transport and every TEARDOWN it received.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "peers/PeerProcess.h"

namespace quorl_test {

class GstRtspServer {
 public:
  struct Options {
    std::string protocols = "both";  // "tcp", "udp", "both"
    std::string auth = "none";       // "basic", "digest"
    std::string user = "user", password = "secret";
    unsigned metaSeq = 1;
    std::vector<std::string> metaPayloads;  // one per RTP packet, repeated
    unsigned metaRate = 50;                 // metadata packets per second; 0: none (a silent camera)
    bool video = true, audio = true;
  };
  explicit GstRtspServer(const Options& options);
  ~GstRtspServer();
  GstRtspServer(const GstRtspServer&) = delete;
  GstRtspServer& operator=(const GstRtspServer&) = delete;

  bool Started() const { return m_port != 0; }
  int Port() const { return m_port; }
  std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/stream"; }
  // Lines of the log so far.
  std::vector<std::string> Log() const;
  // Waits until a line starting with prefix appeared count times.
  bool WaitForLog(const std::string& prefix, size_t count, int timeoutMs = 5000) const;

  // Whether the server's Python packages are installed.
  static bool Available();

 private:
  std::unique_ptr<PeerProcess> m_process;
  int m_port = 0;
  std::string m_directory;
};

}  // namespace quorl_test
