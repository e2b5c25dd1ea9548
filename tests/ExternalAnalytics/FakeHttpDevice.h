// A scripted HTTP device on an ephemeral loopback port: each reply of the
// script answers one request, in order, on the connection that asked; a reply
// may close the connection after it. When the script is spent the device
// closes, or stays connected and silent until the client goes away.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "support/LoopbackPeer.h"

namespace quorl_test {

struct DeviceReply {
  std::string text;
  bool closeAfter = false;
  // Above 0: the reply goes out one byte at a time, this far apart, until
  // the client goes away.
  int byteIntervalMs = 0;
};

class FakeHttpDevice {
 public:
  enum class AtEnd { Close, StaySilent };

  explicit FakeHttpDevice(std::vector<DeviceReply> script, AtEnd atEnd = AtEnd::Close);
  ~FakeHttpDevice();

  unsigned short Port() const { return m_listener.Port(); }
  // What the device received, one request (up to its blank line) per entry.
  std::vector<std::string> Requests();
  int Connections();
  // Waits until the device has finished its script.
  void Join();

 private:
  void Serve();
  int AcceptNext();
  // Serves requests on one connection; false once the script is spent.
  bool ServeConnection(int fd, size_t& next);
  static void Send(int fd, const DeviceReply& reply);

  LoopbackListener m_listener;
  std::vector<DeviceReply> m_script;
  AtEnd m_atEnd;
  std::mutex m_lock;
  std::mutex m_joinLock;
  bool m_joined = false;
  std::atomic<bool> m_stopAccepting{false};
  std::vector<std::string> m_requests;
  int m_connections = 0;
  ScopedThread m_thread;
};

// The text between name=" and the next double quote in a request, "" if absent.
std::string QuotedParameter(const std::string& request, const std::string& name);

}  // namespace quorl_test
