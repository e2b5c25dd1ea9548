// A relay of TDS between the library and a SQL Server stand-in that can cut
// statements: once cutting, it ends a connection as soon as a statement (an
// SQL batch) arrives on it, while logins still pass. A link that ends under
// every statement, on a server that takes every login.
#pragma once

#include <atomic>

#include "support/LoopbackPeer.h"

namespace quorl_test {

class CuttingRelay {
 public:
  explicit CuttingRelay(int serverPort);
  int Port() const { return m_server.Port(); }
  void CutStatements() { m_cutting = true; }

 private:
  void Relay(int client);

  int m_serverPort;
  std::atomic<bool> m_cutting{false};
  ConnectionServer m_server;  // last: its threads use the members above
};

}  // namespace quorl_test
