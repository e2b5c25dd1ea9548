// CDatabase over FreeTDS and the SQL Server stand-in, with the faults a
// recorder meets: a server that restarts, a link that ends under a
// statement, a server that takes logins and answers nothing, and a machine
// without /proc.
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "CommonL/Database.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "peers/SqlServerStandIn.h"
#include "support/LoopbackPeer.h"
#include "support/Polling.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::SqlServerStandIn;
using Clock = std::chrono::steady_clock;

std::string ConnectionString(int port) {
  return "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost," + std::to_string(port) +
         ";UID=tester;PWD={t3st;er};";
}

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Passes TDS between the library and the stand-in; once cutting, it ends a
// connection as soon as a statement (an SQL batch) arrives on it, logins pass.
class CuttingRelay {
 public:
  explicit CuttingRelay(int serverPort)
      : m_serverPort(serverPort), m_server(8, [this](int fd, int) { Relay(fd); }) {}
  int Port() const { return m_server.Port(); }
  void CutStatements() { m_cutting = true; }

 private:
  static const unsigned char kSqlBatch = 0x01;

  void Relay(int client) {
    int server = quorl_test::ConnectLoopback(static_cast<unsigned short>(m_serverPort));
    if (server < 0) return;
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[8192];
    bool open = true;
    while (open && poll(ends, 2, -1) > 0) {
      for (int i = 0; i < 2 && open; ++i) {
        if (!ends[i].revents) continue;
        ssize_t n = recv(ends[i].fd, buffer, sizeof buffer, 0);
        // The driver sends a request whole and then waits: a read begins with
        // the packet's type.
        bool cut = i == 0 && n > 0 && m_cutting && static_cast<unsigned char>(buffer[0]) == kSqlBatch;
        open = n > 0 && !cut && send(ends[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
      }
    }
    close(server);
  }

  int m_serverPort;
  std::atomic<bool> m_cutting{false};
  quorl_test::ConnectionServer m_server;  // last: its threads use the members above
};

class DatabaseSqlServerTest : public testing::Test {
 protected:
  void SetUp() override { REQUIRE_TEST_NAMESPACE(); }

  SqlServerStandIn m_server{{"tester=t3st;er"}};
};

// A server that restarted ended the connection under its client: the first
// statement finds the link gone and closes the connection, the next logs in
// again and runs.
TEST_F(DatabaseSqlServerTest, AServerRestartCostsOneStatement) {
  CDatabase db(ConnectionString(m_server.Port()).c_str(), 0, 0);
  ASSERT_TRUE(db.Execute("SELECT 1 AS a", 0, nullptr));
  m_server.Restart();
  EXPECT_FALSE(db.Execute("SELECT 1 AS a", 0, nullptr));
  EXPECT_STREQ("08S01", db.GetLastErrorNum());
  EXPECT_EQ(0, db.GetConnected());
  EXPECT_TRUE(db.Execute("SELECT 1 AS a", 0, nullptr));
  EXPECT_EQ(nullptr, db.GetLastErrorNum());
}

// FreeTDS reports a connection ended under a fresh login's first statement as
// its own "Unexpected EOF from the server" (01000) before anything else: the
// statement still counts as unanswered on every try, never as refused.
TEST_F(DatabaseSqlServerTest, AStatementWhoseLinkEndsIsUnansweredOnEveryTry) {
  CuttingRelay relay(m_server.Port());
  CDatabase db(ConnectionString(relay.Port()).c_str(), 0, 0);
  ASSERT_TRUE(db.Execute("SELECT 1 AS a", 0, nullptr));
  relay.CutStatements();
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(db.Execute("SELECT 1 AS a", 0, nullptr));
    EXPECT_STREQ("08S01", db.GetLastErrorNum()) << "attempt " << attempt;
    EXPECT_EQ(0, db.GetConnected()) << "attempt " << attempt;
  }
  // A refusal stays one.
  CDatabase direct(ConnectionString(m_server.Port()).c_str(), 0, 0);
  EXPECT_FALSE(direct.Execute("SELECT * FROM no_such_table", 0, nullptr));
  EXPECT_STREQ("42S02", direct.GetLastErrorNum());
  EXPECT_EQ(1, direct.GetConnected());
}

// A server that takes the connection and answers nothing holds its logins;
// a login elsewhere, and a connect whose stop is already set, wait for none
// of them. The stop ends the held login at once and leaves the other
// connections to the same server alone.
TEST_F(DatabaseSqlServerTest, ALoginAFrozenServerHoldsDelaysNoOther) {
  SqlServerStandIn frozenServer({"tester=t3st;er"});
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE stopped = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  {
    quorl_test::FrozenSqlServer frozen(frozenServer);
    CDatabase held(ConnectionString(frozenServer.Port()).c_str(), 0, 1);  // a 60 s login time-out
    std::atomic<pid_t> heldThread{0};
    std::atomic<int> heldResult{-1};
    std::thread login([&] {
      heldThread = quorl_test::CurrentThreadId();
      heldResult = held.ConnectCancellable(stop);
    });
    ASSERT_TRUE(quorl_test::WaitFor([&] { return heldThread != 0 && quorl_test::AsleepInPoll(heldThread); }));
    int other = quorl_test::ConnectLoopback(static_cast<unsigned short>(frozenServer.Port()));
    ASSERT_GE(other, 0);

    Clock::time_point start = Clock::now();
    CDatabase healthy(ConnectionString(m_server.Port()).c_str(), 0, 0);
    EXPECT_EQ(1, healthy.Connect());
    EXPECT_LT(MillisecondsSince(start), 10000);

    start = Clock::now();
    CDatabase stoppedFirst(ConnectionString(frozenServer.Port()).c_str(), 0, 0);
    EXPECT_EQ(0, stoppedFirst.ConnectCancellable(stopped));
    EXPECT_LT(MillisecondsSince(start), 1000);

    start = Clock::now();
    SetEvent(stop);
    EXPECT_TRUE(quorl_test::WaitFor([&] { return heldResult != -1; }, 10000));
    EXPECT_LT(MillisecondsSince(start), 3000);
    EXPECT_EQ(0, heldResult.load());
    login.join();

    char byte;
    EXPECT_EQ(-1, recv(other, &byte, 1, MSG_DONTWAIT)) << "the other connection was ended";
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_EQ(1, send(other, "x", 1, MSG_NOSIGNAL));
    close(other);
  }
  CloseHandle(stop);
  CloseHandle(stopped);
}

// Logins to one server that ran side by side see each other's sockets; each
// still ends close-on-exec, so that no program the process starts inherits it.
TEST_F(DatabaseSqlServerTest, LoginsSideBySideKeepTheirSocketsFromChildPrograms) {
  CDatabase first(ConnectionString(m_server.Port()).c_str(), 0, 1);
  CDatabase second(ConnectionString(m_server.Port()).c_str(), 0, 1);
  std::atomic<int> connected{0};
  {
    quorl_test::FrozenSqlServer frozen(m_server);
    std::thread firstLogin([&] { connected += first.Connect(); });
    std::thread secondLogin([&] { connected += second.Connect(); });
    // Both logins wait for the server at the same time.
    EXPECT_TRUE(quorl_test::WaitFor([&] { return quorl_test::ConnectionsTo(m_server.Port()).size() == 2; }, 10000));
    m_server.Thaw();
    firstLogin.join();
    secondLogin.join();
  }
  ASSERT_EQ(2, connected.load());
  std::map<int, bool> connections = quorl_test::ConnectionsTo(m_server.Port());
  EXPECT_EQ(2u, connections.size());
  for (const auto& connection : connections) EXPECT_TRUE(connection.second) << "descriptor " << connection.first;
}

// Without /proc nothing the library does to end a login can rely on it: a
// held login still ends at its login time-out, and a stop ends one at once.
// A child in a mount namespace of its own with /proc hidden shows it.
TEST_F(DatabaseSqlServerTest, LoginsEndWithoutProc) {
  quorl_test::FrozenSqlServer frozen(m_server);
  std::string connection = ConnectionString(m_server.Port());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/proc", "tmpfs", 0, nullptr) != 0) _exit(10);
    if (access("/proc/self", F_OK) == 0) _exit(11);
    CDatabase db(connection.c_str(), 0, 0);
    Clock::time_point start = Clock::now();
    if (db.Connect() != 0) _exit(12);
    if (MillisecondsSince(start) > 12000) _exit(13);  // the time-out is 5 s
    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::thread stopper([stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      SetEvent(stop);
    });
    start = Clock::now();
    int connected = db.ConnectCancellable(stop);
    long long stoppedAfter = MillisecondsSince(start);
    stopper.join();
    _exit(connected != 0 ? 14 : stoppedAfter > 3000 ? 15 : 0);
  }
  int status = -1;
  bool ended = quorl_test::WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 60000);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
