// Logins whose callers gave up on them, against a server that holds them:
// with FreeTDS's protocol version not pinned (no TDSVER) such a login never
// ends while the server answers nothing, so each further login to it would
// cost one more thread and one more socket for as long as the server stays
// frozen. One runs at a time; the rest fail at once, said once.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommonL/DriverLogin.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/ODBCDiagnostics.h"
#include "peers/SqlServerStandIn.h"
#include "support/LoopbackPeer.h"
#include "support/Polling.h"
#include "support/TestSupport.h"

namespace {

using namespace quorl_test;

std::string ConnectionString(int port) {
  return "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost," + std::to_string(port) +
         ";UID=tester;PWD={t3st;er};";
}

// One login with fresh handles, given up on after limitMs; the handles of a
// login not given up on are freed here.
LoginOutcome Login(int port, HANDLE stop, DWORD limitMs) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  LoginOutcome outcome = DriverLogin(env, dbc, ConnectionString(port).c_str(), port, stop, limitMs);
  if (outcome == LoginOutcome::kAbandoned) return outcome;
  if (outcome == LoginOutcome::kConnected) SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return outcome;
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
  if (Holding(logged, "localhost," + std::to_string(port) + " not tried").size() != 1) return 13;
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
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(TryLoginsWhileFrozen(server));
  int status = -1;
  bool ended = WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 90000);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(0, WEXITSTATUS(status)) << "10: not one login held and the rest failed, 11: threads piled up, "
                                       "12: sockets piled up, 13: the refusal not said once, 14: no login after";
}

}  // namespace
