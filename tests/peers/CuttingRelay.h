// A relay of TDS between the library and a SQL Server stand-in that can cut
// or hold statements: once cutting, it ends a connection as soon as a
// statement (an SQL batch) arrives on it, while logins still pass. A link
// that ends under every statement, on a server that takes every login. A held
// statement never reaches the server, and nothing more passes on its
// connection, which stays open: a server that stops answering in the middle
// of a session.
#pragma once

#include <atomic>

#include "support/LoopbackPeer.h"

namespace quorl_test {

class CuttingRelay {
 public:
  explicit CuttingRelay(int serverPort);
  int Port() const { return m_server.Port(); }
  void CutStatements() { m_cutting = true; }
  // The n-th statement to arrive (counting from 1, over all connections) and
  // every later one are held; 0 holds none from now on.
  void HoldStatementsFrom(int n) { m_holdFrom = n; }
  // Statements that arrived so far, held ones included.
  int Statements() const { return m_statements; }

 private:
  void Relay(int client);

  int m_serverPort;
  std::atomic<bool> m_cutting{false};
  std::atomic<int> m_holdFrom{0};
  std::atomic<int> m_statements{0};
  ConnectionServer m_server;  // last: its threads use the members above
};

}  // namespace quorl_test
