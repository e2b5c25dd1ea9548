// CDatabase over FreeTDS and the SQL Server stand-in, with the faults a
// recorder meets: a server that restarts, a link that ends under a
// statement, a server that takes logins and answers nothing, and a machine
// without /proc.
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <thread>

#include "CommonL/Database.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "peers/CuttingRelay.h"
#include "peers/SqlServerStandIn.h"
#include "support/HangGuard.h"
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

class DatabaseSqlServerTest : public testing::Test {
 protected:
  void SetUp() override { REQUIRE_TEST_NAMESPACE(); }
  // How many entries of the kind the server logged for the tests' user.
  int Logged(const std::string& event) const {
    int count = 0;
    for (const quorl_test::SqlServerLogEntry& entry : m_server.Log())
      count += entry.at("event") == event && entry.at("user") == "tester";
    return count;
  }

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
  quorl_test::CuttingRelay relay(m_server.Port());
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

// A login whose caller stopped waiting runs on; once the server answers it,
// the connection is closed again: no session is left open on the server.
TEST_F(DatabaseSqlServerTest, AnAbandonedLoginThatConnectsLaterEndsItsSession) {
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  CDatabase db(ConnectionString(m_server.Port()).c_str(), 0, 1);  // a 60 s login time-out
  std::atomic<int> result{-1};
  {
    quorl_test::FrozenSqlServer frozen(m_server);
    std::thread login([&] { result = db.ConnectCancellable(stop); });
    EXPECT_TRUE(quorl_test::WaitFor([&] { return !quorl_test::ConnectionsTo(m_server.Port()).empty(); }, 10000));
    SetEvent(stop);
    login.join();
  }
  EXPECT_EQ(0, result.load());
  EXPECT_TRUE(quorl_test::WaitFor([&] { return Logged("logout") == 1; }, 30000));
  EXPECT_EQ(1, Logged("login"));
  CloseHandle(stop);
}

// A connect whose stop came first costs the server nothing: no login reaches
// it, also not after the caller has gone. A login that follows shows that
// the server takes logins.
TEST_F(DatabaseSqlServerTest, AConnectWhoseStopIsAlreadySetDoesNotLogIn) {
  HANDLE stopped = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  CDatabase first(ConnectionString(m_server.Port()).c_str(), 0, 0);
  EXPECT_EQ(0, first.ConnectCancellable(stopped));
  CDatabase second(ConnectionString(m_server.Port()).c_str(), 0, 0);
  EXPECT_EQ(1, second.Connect());
  EXPECT_FALSE(quorl_test::WaitFor([&] { return Logged("login") > 1; }, 3000));
  EXPECT_EQ(1, Logged("login"));
  CloseHandle(stopped);
}

// The caller's limit is the login time-out and a grace, in milliseconds: a
// server that answers the login after 3 s is waited for.
TEST_F(DatabaseSqlServerTest, ALoginTheServerAnswersAfterThreeSecondsIsWaitedFor) {
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  CDatabase db(ConnectionString(m_server.Port()).c_str(), 0, 1);  // a 60 s login time-out
  std::atomic<int> result{-1};
  std::thread login;
  {
    quorl_test::FrozenSqlServer frozen(m_server);
    login = std::thread([&] { result = db.ConnectCancellable(stop); });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(-1, result.load()) << "the caller stopped waiting";
  }
  login.join();
  EXPECT_EQ(1, result.load());
  CloseHandle(stop);
}

// A statement the server refuses while the cancel event stays quiet is a
// refusal, asynchronous or not: it keeps the server's state, not a cancel's.
TEST_F(DatabaseSqlServerTest, AnAsynchronousStatementTheServerRefusesKeepsItsState) {
  HANDLE cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  CDatabase db(ConnectionString(m_server.Port()).c_str(), 0, 0);
  EXPECT_FALSE(db.Execute("SELECT * FROM no_such_table", CDatabase::EXECUTE_ASYNC, cancel));
  EXPECT_STREQ("42S02", db.GetLastErrorNum());
  EXPECT_EQ(1, db.GetConnected());
  CloseHandle(cancel);
}

struct HeldStatement {
  const char* name;
  int cancelAfterMs;        // -1: no cancel
  int timeOutsAfterCancel;  // how many query time-outs it is held, counted from the cancel (or the start)
  const char* state;
};

void PrintTo(const HeldStatement& c, std::ostream* out) { *out << c.name; }

class FrozenServerStatement : public DatabaseSqlServerTest, public testing::WithParamInterface<HeldStatement> {};

// What bounds a statement that a frozen server holds: its query time-out,
// after which the driver cancels it and waits as long again for the cancel's
// answer; a cancel event's cancel is likewise waited for a query time-out.
// Either way the connection is closed then.
TEST_P(FrozenServerStatement, IsHeldUntilTheDriverGivesUpOnTheCancel) {
  const long kTimeoutSeconds = 2;
  HANDLE cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  CDatabase db(ConnectionString(m_server.Port()).c_str(), 0, 0);
  db.SetQueryTimeout(kTimeoutSeconds);
  ASSERT_TRUE(db.Execute("SELECT 1 AS a", 0, nullptr));
  quorl_test::FrozenSqlServer frozen(m_server);
  std::atomic<long long> cancelledAt{0};
  Clock::time_point start = Clock::now();
  std::thread canceller([&] {
    if (GetParam().cancelAfterMs < 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().cancelAfterMs));
    cancelledAt = MillisecondsSince(start);
    SetEvent(cancel);
  });
  long long ended = 0;
  {
    quorl_test::HangGuard guard(std::chrono::seconds(60), "a statement a frozen server holds");
    EXPECT_FALSE(db.Execute("SELECT 1 AS a", CDatabase::EXECUTE_ASYNC, cancel));
    ended = MillisecondsSince(start);
  }
  canceller.join();
  long long held = ended - cancelledAt.load();
  EXPECT_GE(held, GetParam().timeOutsAfterCancel * kTimeoutSeconds * 1000 - 100);
  EXPECT_LT(held, GetParam().timeOutsAfterCancel * kTimeoutSeconds * 1000 + 15000);
  EXPECT_STREQ(GetParam().state, db.GetLastErrorNum());
  EXPECT_EQ(0, db.GetConnected());
  CloseHandle(cancel);
}

INSTANTIATE_TEST_SUITE_P(Table, FrozenServerStatement,
                         testing::Values(HeldStatement{"TimedOut", -1, 2, "HYT00"},
                                         HeldStatement{"CancelledByTheEvent", 500, 1, "08S01"}),
                         [](const testing::TestParamInfo<HeldStatement>& info) { return info.param.name; });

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
