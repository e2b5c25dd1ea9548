// Passes TCP between clients and a server on the loopback address; once
// trickling, the server's answers reach the clients one byte per interval,
// each byte in good time for a read but far too slowly for a login or a
// statement to finish. Cut ends every relayed connection.
#pragma once

#include <atomic>
#include <chrono>

#include "support/LoopbackPeer.h"

namespace quorl_test {

class TrickleRelay {
 public:
  explicit TrickleRelay(int serverPort) : m_serverPort(serverPort), m_server(8, [this](int fd, int) { Relay(fd); }) {}
  int Port() const { return m_server.Port(); }
  // Connections relayed so far.
  int Connections() { return m_server.Connections(); }
  void Trickle(std::chrono::milliseconds interval = std::chrono::milliseconds(1500)) {
    m_intervalMs = static_cast<int>(interval.count());
  }
  void Cut() { m_server.ShutdownConnections(); }

 private:
  void Relay(int client);

  int m_serverPort;
  std::atomic<int> m_intervalMs{0};  // 0: at full speed
  ConnectionServer m_server;         // last: its threads use the members above
};

}  // namespace quorl_test
