// Logins whose callers gave up on them, against a server that holds them:
// with FreeTDS's protocol version not pinned (no TDSVER) such a login never
// ends while the server answers nothing, so each further login to it would
// cost one more thread and one more socket for as long as the server stays
// frozen. Once one is given up on, the rest fail at once, said a bounded
// number of times, for as long as that login was given; then one tries again.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CommonL/Database.h"
#include "CommonL/DriverLogin.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/ODBCDiagnostics.h"
#include "FakeClockSeam.h"
#include "peers/SqlServerStandIn.h"
#include "peers/TrickleRelay.h"
#include "support/LoopbackPeer.h"
#include "support/Polling.h"
#include "support/TestSupport.h"

namespace {

using namespace quorl_test;

const char kTester[] = "UID=tester;PWD={t3st;er};";

std::string ConnectionString(int port, const std::string& account = kTester) {
  return "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost," + std::to_string(port) + ";" + account;
}

// The server as the journal's lines name it.
std::string Named(int port) { return "localhost," + std::to_string(port); }

// One login with fresh handles, given up on after limitMs; the handles of a
// login not given up on are freed here. timeoutS: the driver's login
// time-out, 0 for its own.
LoginOutcome Login(int port, HANDLE stop, DWORD limitMs, SQLULEN timeoutS = 0,
                   const std::string& account = kTester) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (timeoutS) SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeoutS), 0);
  LoginOutcome outcome = DriverLogin(env, dbc, ConnectionString(port, account).c_str(), port, stop, limitMs);
  if (outcome == LoginOutcome::kAbandoned) return outcome;
  if (outcome == LoginOutcome::kConnected) SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return outcome;
}

// Runs body in a child and gives its exit code; -1 when it did not exit
// within 90 s (it is killed then) or could not be started.
int ExitCodeInChild(const std::function<int()>& body) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(body());
  int status = -1;
  if (!WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 90000)) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child, whose environment alone loses TDSVER: the exit code says
// which check failed.
int TryLoginsWhileFrozen(SqlServerStandIn& server) {
  unsetenv("TDSVER");
  const int port = server.Port();
  const int threadsBefore = ThreadCount();
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::vector<LoginOutcome> outcomes;
  std::vector<std::string> logged = LoggedDuring([&] {
    for (int attempt = 0; attempt < 5; ++attempt) outcomes.push_back(Login(port, stop, 500));
  });
  if (outcomes != std::vector<LoginOutcome>{LoginOutcome::kAbandoned, LoginOutcome::kNotTried, LoginOutcome::kNotTried,
                                            LoginOutcome::kNotTried, LoginOutcome::kNotTried})
    return 10;
  if (ThreadCount() > threadsBefore + 1) return 11;
  if (ConnectionsTo(port).size() > 1) return 12;
  if (Holding(logged, Named(port) + " not tried").size() != 1) return 13;
  // Once the server answers, the login given up on ends and logins work again.
  server.Thaw();
  if (!WaitFor([&] { return Login(port, stop, 30000) == LoginOutcome::kConnected; }, 30000)) return 14;
  CloseHandle(stop);
  return 0;
}

TEST(DriverLoginAbandoned, AFrozenServerHoldsOneLoginAndTheRestFailAtOnce) {
  REQUIRE_TEST_NAMESPACE();
  SqlServerStandIn server({"tester=t3st;er"});
  FrozenSqlServer frozen(server);
  EXPECT_EQ(0, ExitCodeInChild([&] { return TryLoginsWhileFrozen(server); }))
      << "-1: the child did not end, 10: not one login held and the rest failed, 11: threads piled up, "
         "12: sockets piled up, 13: the refusal not said once, 14: no login after";
}

// Without TDSVER, FreeTDS left to detect the protocol itself retries a login
// the server does not answer with an older protocol on a connection without
// a timer, which never ends even once the server answers again: the library
// names the version in the string. So the login given up on during a freeze
// ends at its driver's time-out (2 s here), leaving no thread and no
// connection behind, and once the server answers it is logged in to again.
// In a child, whose exit code says which check failed.
int LogInAgainAfterALongFreeze(SqlServerStandIn& server) {
  unsetenv("TDSVER");
  const int port = server.Port();
  const int threadsBefore = ThreadCount();
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (Login(port, stop, 500, 2) != LoginOutcome::kAbandoned) return 10;
  std::this_thread::sleep_for(std::chrono::seconds(4));  // past the driver's own time-out and its retry
  server.Thaw();
  if (!WaitFor([&] { return ThreadCount() == threadsBefore && ConnectionsTo(port).empty(); }, 15000)) return 11;
  if (!WaitFor([&] { return Login(port, stop, 10000, 5) == LoginOutcome::kConnected; }, 45000)) return 12;
  CloseHandle(stop);
  return 0;
}

TEST(DriverLoginAbandoned, WithoutTDSVERALoginGivenUpOnInALongFreezeEndsAndTheServerIsLoggedInToAgain) {
  REQUIRE_TEST_NAMESPACE();
  SqlServerStandIn server({"tester=t3st;er"});
  FrozenSqlServer frozen(server);
  EXPECT_EQ(0, ExitCodeInChild([&] { return LogInAgainAfterALongFreeze(server); }))
      << "-1: the child did not end, 10: the first login not given up on, 11: its thread or connection still "
         "there, 12: no login after the thaw";
}

// The library's clock, which the test moves. It starts from the real reading
// (in whole milliseconds, as it is moved), so the library's clock goes on
// from there after.
class MovedClock {
 public:
  static void Advance(long long ms) { FakeClock::AdvanceMonotonicMs(ms); }

 private:
  static bool FromTheRealReading() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    FakeClock::SetMonotonicMs(now.tv_sec * 1000ll + now.tv_nsec / 1000000);
    return true;
  }

  bool m_started = FromTheRealReading();  // before the library reads the fake clock
  FakeClock m_clock;
};

// On the library's clock, which the test moves: a login given up on (its
// stop is set before it starts) refuses its server for the time it was
// given, then one login tries again, which refuses the server anew when it
// is given up on too.
TEST(DriverLoginAbandoned, TheRefusalLastsTheTimeOfTheLoginGivenUpOnThenOneLoginTriesAgain) {
  REQUIRE_TEST_NAMESPACE();
  SqlServerStandIn server({"tester=t3st;er"});
  MovedClock clock;
  HANDLE stop = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  {
    FrozenSqlServer frozen(server);
    const int port = server.Port();
    const size_t open = ConnectionsTo(port).size();
    for (int round = 1; round <= 2; ++round) {
      ASSERT_EQ(LoginOutcome::kAbandoned, Login(port, stop, 5000)) << "round " << round;
      ASSERT_EQ(LoginOutcome::kNotTried, Login(port, stop, 5000)) << "round " << round;
      MovedClock::Advance(4999);
      ASSERT_EQ(LoginOutcome::kNotTried, Login(port, stop, 5000)) << "round " << round;
      EXPECT_TRUE(WaitFor([&] { return ConnectionsTo(port).size() == open + round; }, 10000)) << "round " << round;
      MovedClock::Advance(1);
    }
  }
  ResetEvent(stop);
  EXPECT_EQ(LoginOutcome::kConnected, Login(server.Port(), stop, 30000));
  CloseHandle(stop);
}

// A frozen server whose refusal's time is up: a login to it was given up on
// (at once: its stop was set before it started) and the library's clock,
// which the test moves, has passed the time it was given.
class RefusalTimeUp : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    threads = ThreadCount();
    server = std::make_unique<SqlServerStandIn>(std::vector<std::string>{"tester=t3st;er"});
    frozen = std::make_unique<FrozenSqlServer>(*server);
    port = server->Port();
    open = ConnectionsTo(port).size();
    ASSERT_EQ(LoginOutcome::kAbandoned, Login(port, stopped, 5000));
    // Connected, so that it runs on whatever a test takes away after.
    ASSERT_TRUE(ConnectionsBecome(1));
    MovedClock::Advance(5000);
  }
  // The server answers again and the logins given up on end before the
  // process does: LeakSanitizer's check at the exit would find what a login
  // still inside the driver holds.
  void TearDown() override {
    frozen.reset();
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threads; }, 30000)) << "a login given up on never ended";
    CloseHandle(stop);
    CloseHandle(stopped);
  }
  // Whether the logins made so far hold that many connections to the server.
  bool ConnectionsBecome(size_t logins) {
    return WaitFor([&] { return ConnectionsTo(port).size() == open + logins; }, 10000);
  }

  MovedClock clock;
  HANDLE stopped = CreateEvent(nullptr, TRUE, TRUE, nullptr);  // a login with it, if tried, is given up on at once
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::unique_ptr<SqlServerStandIn> server;
  std::unique_ptr<FrozenSqlServer> frozen;
  int port = 0;
  size_t open = 0;
  int threads = 0;
};

// Once the refusal's time is up, the one login that tries again refuses the
// server anew for the time it is given: callers side by side meanwhile fail
// at once rather than each starting a login of its own.
TEST_F(RefusalTimeUp, WhileOneLoginTriesAgainTheOthersAreRefusedForTheTimeItWasGiven) {
  LoginOutcome retried = LoginOutcome::kNotTried;
  ScopedThread retry([&] { retried = Login(port, stop, 60000); });
  EXPECT_TRUE(ConnectionsBecome(2));
  std::vector<LoginOutcome> outcomes(4, LoginOutcome::kConnected);
  {
    std::list<ScopedThread> callers;
    for (LoginOutcome& outcome : outcomes)
      callers.emplace_back([&caller = outcome, this] { caller = Login(port, stopped, 5000); });
  }
  MovedClock::Advance(59999);
  outcomes.push_back(Login(port, stopped, 5000));
  EXPECT_EQ(std::vector<LoginOutcome>(5, LoginOutcome::kNotTried), outcomes);
  SetEvent(stop);
  retry.Join();
  EXPECT_EQ(LoginOutcome::kAbandoned, retried);
}

struct Answer {
  const char* name;
  const char* account;
  LoginOutcome outcome;
};

void PrintTo(const Answer& answer, std::ostream* out) { *out << answer.name; }

class ServerAnswersAgain : public ::testing::TestWithParam<Answer> {};

// The login that tries again is answered (it connects, or the server refuses
// its password or database): the refusal ends at once, though a login given
// up on still runs, and the next login says what the server answered. The
// login given up on is held, in the server's place for a moment, by a
// listener that never answers: it runs on for its driver's minute.
TEST_P(ServerAnswersAgain, TheRefusalEndsAtOnceThoughALoginGivenUpOnStillRuns) {
  REQUIRE_TEST_NAMESPACE();
  SqlServerStandIn server({"tester=t3st;er"});
  const int port = server.Port();
  MovedClock clock;
  HANDLE stopped = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  server.Stop();
  int held = -1;
  {
    LoopbackListener silent(8, static_cast<unsigned short>(port));
    ASSERT_EQ(port, silent.Port());
    ASSERT_EQ(LoginOutcome::kAbandoned, Login(port, stopped, 5000, 60));
    held = silent.Accept(30000);
  }
  ASSERT_GE(held, 0);
  server.Restart();
  MovedClock::Advance(5000);
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(GetParam().outcome, Login(port, stop, 30000, 0, GetParam().account));
  std::vector<std::string> logged = LoggedDuring([&] {
    CDatabase next(ConnectionString(port, GetParam().account).c_str(), 0, 0);
    EXPECT_EQ(GetParam().outcome == LoginOutcome::kConnected, next.ConnectCancellable(stop) == 1);
  });
  EXPECT_FALSE(AnyHolds(logged, Named(port) + " not tried"));
  EXPECT_EQ(GetParam().outcome == LoginOutcome::kFailed,
            AnyHolds(Holding(logged, "Database connection failed"), Named(port) + ";"));
  EXPECT_FALSE(WaitForPeerClose(held, 0)) << "the login given up on has ended: nothing was shown";
  CloseFd(held);
  CloseHandle(stop);
  CloseHandle(stopped);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ServerAnswersAgain,
    ::testing::Values(Answer{"Connects", kTester, LoginOutcome::kConnected},
                      Answer{"WrongPassword", "UID=tester;PWD=wrong;", LoginOutcome::kFailed},
                      Answer{"MissingDatabase", "UID=tester;PWD={t3st;er};DATABASE=NoSuchDatabase;",
                             LoginOutcome::kFailed}),
    [](const ::testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

class RetryLacking : public RefusalTimeUp, public ::testing::WithParamInterface<Lacking> {};

// A login that tries again but gets no thread or no event for it tries
// nothing: the refusal keeps the end it had, so the next login tries at once
// rather than a whole time limit later.
TEST_P(RetryLacking, TriesNothingAndTheNextLoginTriesAtOnce) {
  if (GetParam() == Lacking::kEvent) SKIP_IF_DESCRIPTORS_CANNOT_RUN_OUT();
  CDatabase database(ConnectionString(port).c_str(), 0, 0);
  {
    LackingForAWhile lacking(GetParam());
    EXPECT_EQ(0, database.ConnectCancellable(stop));
  }
  EXPECT_EQ(LoginOutcome::kAbandoned, Login(port, stopped, 5000));
  EXPECT_TRUE(ConnectionsBecome(2));
}

INSTANTIATE_TEST_SUITE_P(Lacking, RetryLacking, ::testing::Values(Lacking::kThread, Lacking::kEvent),
                         [](const ::testing::TestParamInfo<Lacking>& info) {
                           return info.param == Lacking::kThread ? "NoThread" : "NoEvent";
                         });

// A caller that tries again and again while its server is refused, as a loop
// of settings reads does: the refusal is said once a minute, however many
// tries and however they are spread over the minute (on the library's clock,
// which the test moves), and the failure once.
TEST(DriverLoginAbandoned, RefusedLoginsAreSaidOnceAMinuteHoweverManyTries) {
  REQUIRE_TEST_NAMESPACE();
  SqlServerStandIn server({"tester=t3st;er"});
  MovedClock clock;
  FrozenSqlServer frozen(server);
  HANDLE stop = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  ASSERT_EQ(LoginOutcome::kAbandoned, Login(server.Port(), stop, 10 * 60000));  // refused for ten minutes
  CDatabase database(ConnectionString(server.Port()).c_str(), 0, 0);
  std::vector<std::string> logged = LoggedDuring([&] {
    for (int attempt = 0; attempt < 200; ++attempt) {
      EXPECT_EQ(0, database.Connect());
      MovedClock::Advance(299);  // the last try 59.7 s after the first
    }
  });
  // Other test programs log to the same journal meanwhile: only this
  // server's lines count.
  const std::string refused = Named(server.Port()) + " not tried: the server has not answered";
  EXPECT_EQ(1u, Holding(logged, refused).size());
  // At most: a test before this one in the same process may have said it.
  EXPECT_LE(Holding(Holding(logged, "Database connection failed"), Named(server.Port()) + ";").size(), 1u);
  // A minute after the first, with what was held back.
  MovedClock::Advance(200);
  logged = LoggedDuring([&] { EXPECT_EQ(0, database.Connect()); });
  EXPECT_EQ(1u, Holding(Holding(logged, refused), "(199 more not logged)").size());
  CloseHandle(stop);
}

// Only logins not tried are said a bounded number of times: each one tried
// and failed is said, however close together.
TEST(DriverLoginAbandoned, EveryLoginTriedAndFailedIsSaid) {
  REQUIRE_TEST_NAMESPACE();
  SqlServerStandIn server({"tester=t3st;er"});
  CDatabase database(ConnectionString(server.Port(), "UID=tester;PWD=wrong;").c_str(), 0, 0);
  std::vector<std::string> logged = LoggedDuring([&] {
    EXPECT_EQ(0, database.Connect());
    EXPECT_EQ(0, database.Connect());
  });
  EXPECT_EQ(2u, Holding(Holding(logged, "Database connection failed"), Named(server.Port()) + ";").size());
}

// Out of descriptors, a login has no event to be waited for by: however many
// tries, that is said once, and so is each try's failure.
TEST(DriverLoginAbandoned, LoginsWithNoEventForThemAreSaidOnceHoweverManyTries) {
  REQUIRE_TEST_NAMESPACE();
  SKIP_IF_DESCRIPTORS_CANNOT_RUN_OUT();
  // No login is made: a port held by this test tells its lines from those
  // that other test programs write to the same journal meanwhile.
  LoopbackListener held;
  const int port = held.Port();
  const std::string server = Named(port);
  CDatabase database(ConnectionString(port).c_str(), 0, 0);
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::string> logged = LoggedDuring([&] {
    DescriptorsExhausted exhausted;
    for (int attempt = 0; attempt < 100; ++attempt) EXPECT_EQ(0, database.ConnectCancellable(stop));
  });
  EXPECT_EQ(1u, Holding(logged, server + " not tried: no event for it").size());
  EXPECT_LE(Holding(Holding(logged, "Database connection failed"), server + ";").size(), 1u);
  CloseHandle(stop);
}

// Through a relay that lets the server's answers through one byte at a time,
// each read of the driver comes in time and a login given up on lives on far
// past its time-out: once the time it was given has passed, another login
// is tried (and given up on too) rather than each being refused until the
// first one ends.
TEST(DriverLoginAbandoned, AServerThatTricklesIsTriedAgainOncePerTimeLimit) {
  REQUIRE_TEST_NAMESPACE();
  SqlServerStandIn server({"tester=t3st;er"});
  TrickleRelay relay(server.Port());
  relay.Trickle(std::chrono::milliseconds(300));
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  int abandoned = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < until) {
    if (Login(relay.Port(), stop, 1500, 1) == LoginOutcome::kAbandoned) ++abandoned;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(abandoned, 2);
  EXPECT_EQ(abandoned, relay.Connections());
  CloseHandle(stop);
}

}  // namespace
