// The SQL Server stand-in of the tests (tests/peers/sqlserver/standin.py): the
// namespace's instance on port 1433, or one of a test's own on an ephemeral
// port with logins of its choice; and the log of logins and statements that
// every instance writes.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "peers/PeerProcess.h"

namespace quorl_test {

// One log line: "event" ("login", "batch", "cancelled": a batch whose
// attention came before it ran, "logout": a session that logged in has
// ended, ...), "user", "database", "sql",
// "ok" ("true"/"false"), "error" (SQL Server's error number), "message".
using SqlServerLogEntry = std::map<std::string, std::string>;

class SqlServerStandIn {
 public:
  // Starts an instance with the recorder's logins plus logins ("USER=PASSWORD",
  // replacing a login of the same name). Fails the test when it cannot start.
  explicit SqlServerStandIn(const std::vector<std::string>& logins = {});
  ~SqlServerStandIn();
  SqlServerStandIn(const SqlServerStandIn&) = delete;
  SqlServerStandIn& operator=(const SqlServerStandIn&) = delete;

  int Port() const { return m_port; }
  // An outage: Stop ends the instance, Restart starts it again on the same
  // port with the same data and log.
  void Stop();
  void Restart();
  // A server that stops answering: the process is stopped (SIGSTOP) and keeps
  // its connections. Thaw continues it; so does the destructor.
  void Freeze();
  void Thaw();
  std::vector<SqlServerLogEntry> Log() const { return ReadSqlServerLog(m_log); }

  // The entries of the log file at path.
  static std::vector<SqlServerLogEntry> ReadSqlServerLog(const std::string& path);
  // The log of the namespace's instance ($QUORL_MSSQL_LOG).
  static std::vector<SqlServerLogEntry> NamespaceLog();

 private:
  void Start(int port);

  std::vector<std::string> m_logins;
  std::unique_ptr<PeerProcess> m_process;
  int m_port = 0;
  std::string m_directory;
  std::string m_log;
};

// The instance frozen for the life of the object: thawed however the test
// ends.
class FrozenSqlServer {
 public:
  explicit FrozenSqlServer(SqlServerStandIn& server) : m_server(server) { m_server.Freeze(); }
  ~FrozenSqlServer() { m_server.Thaw(); }
  FrozenSqlServer(const FrozenSqlServer&) = delete;
  FrozenSqlServer& operator=(const FrozenSqlServer&) = delete;

 private:
  SqlServerStandIn& m_server;
};

}  // namespace quorl_test
