#include "peers/FakeRtspServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace quorl_test {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Takes one request or interleaved frame off the front of buffer.
bool TakeRequest(std::string& buffer, FakeRtspServer::Request& out) {
  out = FakeRtspServer::Request();
  if (!buffer.empty() && buffer[0] == '$') {
    if (buffer.size() < 4) return false;
    size_t length = (static_cast<unsigned char>(buffer[2]) << 8) | static_cast<unsigned char>(buffer[3]);
    if (buffer.size() < 4 + length) return false;
    out.method = "$";
    out.channel = static_cast<unsigned char>(buffer[1]);
    out.body = buffer.substr(4, length);
    buffer.erase(0, 4 + length);
    return true;
  }
  size_t end = buffer.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = buffer.substr(0, end + 2);
  size_t lineEnd = head.find("\r\n");
  std::string first = head.substr(0, lineEnd);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.rfind(' ');
  out.method = first.substr(0, sp1);
  if (sp1 != std::string::npos && sp2 > sp1) out.url = first.substr(sp1 + 1, sp2 - sp1 - 1);
  for (size_t at = lineEnd + 2; at < head.size();) {
    size_t next = head.find("\r\n", at);
    std::string line = head.substr(at, next - at);
    size_t colon = line.find(':');
    if (colon != std::string::npos) out.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    at = next + 2;
  }
  size_t length = static_cast<size_t>(atol(out.Header("Content-Length").c_str()));
  if (buffer.size() < end + 4 + length) return false;
  out.body = buffer.substr(end + 4, length);
  buffer.erase(0, end + 4 + length);
  return true;
}

}  // namespace

std::string FakeRtspServer::Request::Header(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return std::string();
}

bool FakeRtspServer::Request::Has(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
  return false;
}

FakeRtspServer::FakeRtspServer(Script script)
    : m_script(std::move(script)), m_server(16, [this](int fd, int n) { Serve(fd, n); }) {}

FakeRtspServer::~FakeRtspServer() = default;

std::string FakeRtspServer::Url(const std::string& path) const {
  return "rtsp://127.0.0.1:" + std::to_string(Port()) + path;
}

void FakeRtspServer::SetScript(Script script) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_script = std::move(script);
}

bool FakeRtspServer::WaitForRequests(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                             [](const Request& r) { return r.method != "$"; })) >= n;
  });
}

bool FakeRtspServer::WaitForMethod(const std::string& method, size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return static_cast<size_t>(std::count_if(m_requests.begin(), m_requests.end(),
                                             [&](const Request& r) { return r.method == method; })) >= n;
  });
}

std::vector<FakeRtspServer::Request> FakeRtspServer::Requests() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<Request> out;
  for (const Request& r : m_requests)
    if (r.method != "$") out.push_back(r);
  return out;
}

std::vector<FakeRtspServer::Request> FakeRtspServer::RequestsOf(const std::string& method) {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<Request> out;
  for (const Request& r : m_requests)
    if (r.method == method) out.push_back(r);
  return out;
}

int FakeRtspServer::Connections() { return m_server.Connections(); }

bool FakeRtspServer::Send(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_latestFd >= 0 && SendAll(m_latestFd, bytes);
}

void FakeRtspServer::CloseConnections() { m_server.ShutdownConnections(); }

bool FakeRtspServer::WaitForClientClose(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_latestClosed; });
}

std::string FakeRtspServer::Reply(const Request& request, int code, const std::string& reason,
                                  const std::string& headers, const std::string& body) {
  std::string text = "RTSP/1.0 " + std::to_string(code) + " " + reason + "\r\nCSeq: " + request.Header("CSeq") +
                     "\r\n" + headers;
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

std::string FakeRtspServer::Interleaved(unsigned char channel, const std::string& payload) {
  std::string frame = "$";
  frame += static_cast<char>(channel);
  frame += static_cast<char>(payload.size() >> 8);
  frame += static_cast<char>(payload.size() & 0xFF);
  return frame + payload;
}

std::string FakeRtspServer::RtpPacket(unsigned char payloadType, unsigned short seq, unsigned timestamp,
                                      unsigned ssrc, const std::string& payload, bool marker) {
  std::string packet(12, '\0');
  packet[0] = static_cast<char>(0x80);
  packet[1] = static_cast<char>((marker ? 0x80 : 0) | (payloadType & 0x7F));
  packet[2] = static_cast<char>(seq >> 8);
  packet[3] = static_cast<char>(seq & 0xFF);
  for (int i = 0; i < 4; ++i) {
    packet[4 + i] = static_cast<char>(timestamp >> (24 - 8 * i));
    packet[8 + i] = static_cast<char>(ssrc >> (24 - 8 * i));
  }
  return packet + payload;
}

void FakeRtspServer::Serve(int fd, int connection) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_latestFd = fd;
    m_latestClosed = false;
  }
  std::string buffer;
  char chunk[8192];
  for (;;) {
    ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    buffer.append(chunk, static_cast<size_t>(got));
    Request request;
    while (TakeRequest(buffer, request)) {
      request.connection = connection;
      Script script;
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_requests.push_back(request);
        script = m_script;
        m_changed.notify_all();
      }
      if (request.method == "$" || !script) continue;
      std::string answer = script(request);
      if (!answer.empty()) SendAll(fd, answer);
    }
  }
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_latestFd == fd) {
    m_latestFd = -1;
    m_latestClosed = true;
  }
  m_changed.notify_all();
}

std::string FakeCamera::Answer(const FakeRtspServer::Request& r) const {
  const std::string session = "Session: " + this->session + ";timeout=60\r\n";
  if (r.method == "DESCRIBE")
    return FakeRtspServer::Reply(r, 200, "OK", "Content-Type: application/sdp\r\n", sdp);
  if (r.method == "SETUP") {
    std::string transport = r.Header("Transport");
    if (transport.find("RTP/AVP/TCP") != std::string::npos) {
      if (refuseTCP) return FakeRtspServer::Reply(r, 461, "Unsupported Transport");
      return FakeRtspServer::Reply(r, 200, "OK", session + "Transport: " + transport + "\r\n");
    }
    std::string ports = std::to_string(serverRTPPort) + "-" + std::to_string(serverRTPPort + 1);
    return FakeRtspServer::Reply(r, 200, "OK", session + "Transport: " + transport + ";server_port=" + ports + "\r\n");
  }
  if (r.method == "OPTIONS")
    return FakeRtspServer::Reply(r, 200, "OK", "Public: DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n");
  return FakeRtspServer::Reply(r, 200, "OK", r.method == "TEARDOWN" ? "" : session);
}

UdpPeer::UdpPeer(unsigned short port) {
  m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    return;
  }
  socklen_t length = sizeof address;
  getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
}

UdpPeer::~UdpPeer() {
  if (m_fd >= 0) close(m_fd);
}

std::string UdpPeer::Receive(int timeoutMs, unsigned short* from) {
  pollfd entry = {m_fd, POLLIN, 0};
  if (m_fd < 0 || poll(&entry, 1, timeoutMs) <= 0) return std::string();
  char buffer[65536];
  sockaddr_in sender = {};
  socklen_t length = sizeof sender;
  ssize_t got = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
  if (got <= 0) return std::string();
  if (from) *from = ntohs(sender.sin_port);
  return std::string(buffer, static_cast<size_t>(got));
}

bool UdpPeer::SendTo(unsigned short port, const std::string& datagram) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
         static_cast<ssize_t>(datagram.size());
}

UdpPortPair::UdpPortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    unsigned short p = static_cast<unsigned short>(UdpPeer(0).Port() & ~1u);
    if (p < 1024) continue;
    rtp = std::make_unique<UdpPeer>(p);
    rtcp = std::make_unique<UdpPeer>(static_cast<unsigned short>(p + 1));
    if (rtp->ok() && rtcp->ok()) return;
  }
}

}  // namespace quorl_test
