/*
 * Builds the loopback harness for the RTP and RTCP tests. UdpEndpoint is a bound datagram socket,
 * RtpPacket writes version-2 packets big-endian, and Session owns a scheduler, an environment
 * built on it, an SDP session and its sinks. Sinks hand frames to Record, which ends the event
 * loop by setting m_watch once m_wanted have arrived; a delayed Timeout task sets it too.
 */
#include "RtpLoopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rtsp_test {

// Port 0 lets the system choose; getsockname then reads back the port actually bound, which Port()
// returns.
UdpEndpoint::UdpEndpoint(const char* address, unsigned short port) {
  m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  inet_pton(AF_INET, address, &local.sin_addr);
  EXPECT_EQ(0, bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local)) << address;
  socklen_t length = sizeof local;
  getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
  m_port = ntohs(local.sin_port);
}

UdpEndpoint::~UdpEndpoint() { close(m_fd); }

void UdpEndpoint::SendTo(unsigned short port, const Bytes& datagram) const {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(static_cast<ssize_t>(datagram.size()),
            sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
}

Bytes UdpEndpoint::Receive(int timeoutMs) const {
  pollfd entry = {m_fd, POLLIN, 0};
  // Empty when poll reports no ready datagram in time or when recv fails; 65536 bytes holds any
  // UDP datagram.
  if (poll(&entry, 1, timeoutMs) != 1) return {};
  Bytes buffer(65536);
  ssize_t size = recv(m_fd, buffer.data(), buffer.size(), 0);
  buffer.resize(size > 0 ? static_cast<size_t>(size) : 0);
  return buffer;
}

Bytes RtpPacket(uint16_t seq, uint32_t timestamp, bool marker, const Bytes& payload, uint8_t payloadType,
                uint32_t ssrc) {
  Bytes packet;
  packet.reserve(12 + payload.size());
  // 0x80 is version 2 with no padding, extension or CSRC. The second byte puts the marker in its
  // top bit beside the payload type. Seq, timestamp and SSRC follow big-endian, so seq 0x1234
  // gives 0x12, 0x34.
  packet = {0x80,
                  static_cast<unsigned char>((marker ? 0x80 : 0) | payloadType),
                  static_cast<unsigned char>(seq >> 8),
                  static_cast<unsigned char>(seq),
                  static_cast<unsigned char>(timestamp >> 24),
                  static_cast<unsigned char>(timestamp >> 16),
                  static_cast<unsigned char>(timestamp >> 8),
                  static_cast<unsigned char>(timestamp),
                  static_cast<unsigned char>(ssrc >> 24),
                  static_cast<unsigned char>(ssrc >> 16),
                  static_cast<unsigned char>(ssrc >> 8),
            static_cast<unsigned char>(ssrc)};
  for (unsigned char byte : payload) packet.push_back(byte);
  return packet;
}

Session::Session(const std::string& sdp, int specialRTPOffset)
    : m_scheduler(BasicTaskScheduler::createNew()), m_env(DebugUsageEnvironment::createNew(*m_scheduler)) {
  m_session = MediaSession::createNew(*m_env, sdp.c_str());
  EXPECT_NE(nullptr, m_session) << m_env->getResultMsg();
  if (!m_session) return;
  MediaSubsessionIterator iterator(*m_session);
  while (MediaSubsession* subsession = iterator.next())
    EXPECT_TRUE(subsession->initiate(specialRTPOffset, 1)) << m_env->getResultMsg();
}

// Sinks close before the session whose sources they read, and the scheduler is deleted last
// because the environment was built on it.
Session::~Session() {
  for (MemorySink* sink : m_sinks) Medium::close(sink);
  Medium::close(m_session);
  m_env->reclaim();
  delete m_scheduler;
}

MediaSubsession* Session::Subsession(size_t index) {
  MediaSubsessionIterator iterator(*m_session);
  MediaSubsession* subsession = nullptr;
  for (size_t i = 0; i <= index; ++i) subsession = iterator.next();
  return subsession;
}

void Session::SetServer(size_t index, unsigned short rtcpListenerPort) {
  MediaSubsession* subsession = Subsession(index);
  // RTCP goes to the server port plus one, so a listener on 40001 sets serverPortNum to 40000.
  subsession->serverPortNum = static_cast<unsigned short>(rtcpListenerPort - 1);
  in_addr loopback = {htonl(INADDR_LOOPBACK)};
  subsession->setDestinations(loopback);
}

MemorySink* Session::StartSink(size_t index, MemorySink* sink, unsigned long code) {
  if (!sink) sink = MemorySink::createNew(*m_env);
  // Kept for the destructor before startPlaying, so the sink is closed even if starting fails.
  m_sinks.push_back(sink);
  sink->SetCallBack(this, Record, index, code);
  EXPECT_TRUE(sink->startPlaying(*Subsession(index)->readSource(), nullptr, nullptr));
  return sink;
}

void Session::Record(void* context, unsigned char* data, unsigned size, unsigned mediaType, unsigned index,
                     unsigned timeMs, unsigned short tag) {
  auto* self = static_cast<Session*>(context);
  self->frames.push_back(Frame{Bytes(data, data + size), mediaType, index, timeMs, tag});
  if (self->frames.size() >= self->m_wanted) self->m_watch = 1;
}

void Session::Timeout(void* session) { static_cast<Session*>(session)->m_watch = 1; }

void Session::RunUntilFrames(size_t count, int timeoutMs) {
  m_wanted = count;
  // Preset when enough frames are already in, so the loop returns at once.
  m_watch = frames.size() >= count ? 1 : 0;
  // The delay is in microseconds: 3000 ms becomes 3000000.
  TaskToken timeout = m_scheduler->scheduleDelayedTask(timeoutMs * 1000LL, Timeout, this);
  m_scheduler->doEventLoop(&m_watch);
  // Removed so it cannot fire during a later run of the loop.
  m_scheduler->unscheduleDelayedTask(timeout);
}

void Session::RunFor(int timeoutMs) {
  // SIZE_MAX keeps Record from ending the loop; only the timeout does.
  m_wanted = SIZE_MAX;
  m_watch = 0;
  m_scheduler->scheduleDelayedTask(timeoutMs * 1000LL, Timeout, this);
  m_scheduler->doEventLoop(&m_watch);
}

}  // namespace rtsp_test
