// A scripted RTSP server on the loopback address, for what a real server will
// not do on demand: answers chosen per request (401 loops, 461, 301, 551,
// silence, malformed or oversized text), bytes pushed at any time (late
// answers, interleaved frames), and a record of every request and of every
// interleaved frame the client sent (RTCP over TCP). Its own small parser,
// independent of the client's.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/LoopbackPeer.h"

namespace quorl_test {

class FakeRtspServer {
 public:
  struct Request {
    std::string method;  // "$" for an interleaved frame from the client
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;    // for "$": the frame's payload
    int channel = -1;    // for "$"
    int connection = 0;  // 1 for the first accepted connection
    std::string Header(const std::string& name) const;  // "" when absent
    bool Has(const std::string& name) const;
  };
  // The bytes to answer a request with; "" answers nothing.
  using Script = std::function<std::string(const Request&)>;

  explicit FakeRtspServer(Script script);
  ~FakeRtspServer();
  FakeRtspServer(const FakeRtspServer&) = delete;
  FakeRtspServer& operator=(const FakeRtspServer&) = delete;

  unsigned short Port() const { return m_server.Port(); }
  std::string Url(const std::string& path = "/stream") const;
  void SetScript(Script script);

  // Waits until at least n requests (interleaved frames not counted) arrived.
  bool WaitForRequests(size_t n, int timeoutMs = 5000);
  // Waits until at least n requests of the method arrived.
  bool WaitForMethod(const std::string& method, size_t n, int timeoutMs = 5000);
  std::vector<Request> Requests();  // without interleaved frames
  std::vector<Request> RequestsOf(const std::string& method);
  int Connections();
  // Sends bytes on the latest connection.
  bool Send(const std::string& bytes);
  // Ends every connection from the server's side (a camera that goes away).
  void CloseConnections();
  // Whether the client closed the latest connection.
  bool WaitForClientClose(int timeoutMs = 5000);

  // "RTSP/1.0 code reason", the request's CSeq, extra header lines (each
  // ending in CRLF) and a body with its Content-Length.
  static std::string Reply(const Request& request, int code, const std::string& reason,
                           const std::string& headers = "", const std::string& body = "");
  static std::string Interleaved(unsigned char channel, const std::string& payload);
  static std::string RtpPacket(unsigned char payloadType, unsigned short seq, unsigned timestamp, unsigned ssrc,
                               const std::string& payload, bool marker = true);

 private:
  void Serve(int fd, int connection);

  std::mutex m_lock;
  std::condition_variable m_changed;
  Script m_script;
  std::vector<Request> m_requests;
  int m_latestFd = -1;
  bool m_latestClosed = false;
  ConnectionServer m_server;  // last: its threads use the members above
};

// A camera's usual answers: the SDP to DESCRIBE, interleaved channels to a TCP
// SETUP (or 461 when TCP is refused), server ports to a UDP SETUP, 200 to the
// rest. Tests wrap it to change single answers.
struct FakeCamera {
  std::string sdp;
  bool refuseTCP = false;
  unsigned short serverRTPPort = 0;  // UDP answers name this and the next port
  std::string session = "C0FFEE42";
  std::string Answer(const FakeRtspServer::Request& request) const;
};

// A UDP socket on 127.0.0.1: the server's end of RTP and RTCP.
class UdpPeer {
 public:
  explicit UdpPeer(unsigned short port = 0);
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;
  unsigned short Port() const { return m_port; }
  bool ok() const { return m_fd >= 0; }
  // The next datagram, "" when none came in time; from: the sender's port.
  std::string Receive(int timeoutMs, unsigned short* from = nullptr);
  bool SendTo(unsigned short port, const std::string& datagram);

 private:
  int m_fd = -1;
  unsigned short m_port = 0;
};

// Two UDP peers on ports P and P + 1 (P even), as a server's RTP/RTCP pair.
struct UdpPortPair {
  UdpPortPair();
  std::unique_ptr<UdpPeer> rtp, rtcp;
};

}  // namespace quorl_test
