#include "FakeHttpDevice.h"

#include <chrono>
#include <thread>

namespace quorl_test {

FakeHttpDevice::FakeHttpDevice(std::vector<DeviceReply> script, AtEnd atEnd)
    : m_script(std::move(script)), m_atEnd(atEnd), m_thread([this] { Serve(); }) {}

FakeHttpDevice::~FakeHttpDevice() { Join(); }

void FakeHttpDevice::Join() {
  m_stopAccepting = true;
  std::lock_guard<std::mutex> guard(m_joinLock);
  if (!m_joined) m_thread.Join();
  m_joined = true;
}

std::vector<std::string> FakeHttpDevice::Requests() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_requests;
}

int FakeHttpDevice::Connections() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_connections;
}

void FakeHttpDevice::Serve() {
  size_t next = 0;
  for (bool more = true; more;) {
    int fd = AcceptNext();
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      ++m_connections;
    }
    more = ServeConnection(fd, next);
    CloseFd(fd);
  }
}

// A connection already made is taken even after Join was called.
int FakeHttpDevice::AcceptNext() {
  for (int waited = 0; waited < 10000; waited += 50) {
    int fd = m_listener.Accept(50);
    if (fd >= 0 || m_stopAccepting) return fd;
  }
  return -1;
}

bool FakeHttpDevice::ServeConnection(int fd, size_t& next) {
  while (next < m_script.size()) {
    std::string request = ReadHttpRequest(fd);
    if (request.empty()) return true;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_requests.push_back(request);
    }
    const DeviceReply& reply = m_script[next++];
    Send(fd, reply);
    if (reply.closeAfter) return next < m_script.size();
  }
  if (m_atEnd == AtEnd::StaySilent) WaitForPeerClose(fd, 60000);
  return false;
}

void FakeHttpDevice::Send(int fd, const DeviceReply& reply) {
  if (reply.byteIntervalMs <= 0) {
    SendAll(fd, reply.text);
    return;
  }
  for (char byte : reply.text) {
    if (!SendAll(fd, &byte, 1)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(reply.byteIntervalMs));
  }
}

std::string QuotedParameter(const std::string& request, const std::string& name) {
  size_t at = request.find(name + "=\"");
  if (at == std::string::npos) return "";
  size_t start = at + name.size() + 2;
  size_t end = request.find('"', start);
  return end == std::string::npos ? "" : request.substr(start, end - start);
}

}  // namespace quorl_test
