#include "ExternalAnalytics/QuorlDatabase.h"

#include <gtest/gtest.h>

#include <string>

#include "AnalyticsDatabaseSetting.h"
#include "Common/DatabaseUtil.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "peers/FakeRecorder.h"
#include "support/Polling.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

class QuorlDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TEST_NAMESPACE(); }
};

std::string ConnectionString() { return std::string(QuorlDatabase::GetQuorlDatabaseConnectionString()); }

TEST_F(QuorlDatabaseTest, ConnectionStringNamesTheAnalyticsLoginPortAndDatabase) {
  AnalyticsDatabasePortSetting port("1533");
  EXPECT_EQ("DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,1533;UID=va;PWD={7%hwr83pjx};"
            "DATABASE=QUORL-VA;",
            ConnectionString());
}

TEST_F(QuorlDatabaseTest, EmptyOrMissingTcpPortGivesPort2025) {
  {
    AnalyticsDatabasePortSetting port("");
    EXPECT_NE(std::string::npos, ConnectionString().find("SERVER=tcp:localhost,2025;"));
  }
  AnalyticsDatabasePortSetting::Remove();
  EXPECT_NE(std::string::npos, ConnectionString().find("SERVER=tcp:localhost,2025;"));
}

// Only a port number goes into the connection string.
TEST_F(QuorlDatabaseTest, TcpPortThatIsNoPortNumberGivesPort2025) {
  for (const char* port : {"1433;UID=sa", "abc", "0", "65536", "-1", "123456", "14 33"}) {
    AnalyticsDatabasePortSetting setting(port);
    std::string text;
    auto logged = LoggedDuring([&text] { text = ConnectionString(); });
    EXPECT_NE(std::string::npos, text.find("SERVER=tcp:localhost,2025;UID=va;")) << port;
    EXPECT_TRUE(AnyHolds(logged, "\"" + std::string(port) + "\"")) << port;
  }
  AnalyticsDatabasePortSetting valid("65535");
  EXPECT_NE(std::string::npos, ConnectionString().find("SERVER=tcp:localhost,65535;"));
}

TEST_F(QuorlDatabaseTest, OneConnectionServesEveryStatementOfTheObject) {
  SqlServerStandIn server;
  AnalyticsDatabasePortSetting port(server.Port());
  {
    QuorlDatabase database;
    EXPECT_TRUE(database.Execute("exec sp_insert_va_counter 0, 0, 12, '2026-01-02 03:04:05', "
                                 "'2026-01-02 03:04:05', 6, 'A [COUNT]', 0"));
    auto rs = database.Execute("select top 1 insert_time from vacounter where rule_type = 12 order by idx desc");
    ASSERT_TRUE(QuorlDatabase::IsRSOpen(rs));
    EXPECT_EQ("2026-01-02 03:04:05", std::string(GetFieldDateTime("insert_time", rs).FormatGeneric()));
  }
  int logins = 0;
  for (const auto& entry : server.Log()) logins += entry.at("event") == "login" && entry.at("user") == "va";
  EXPECT_EQ(1, logins);
  EXPECT_EQ(2u, AnalyticsStatements(server).size());
}

// A server that stops answering ends a statement by the query time-out (the
// driver waits that long for the answer, then as long for the cancel's), not
// by holding its thread for good; the failure says it was no refusal.
TEST_F(QuorlDatabaseTest, AStatementAFrozenServerHoldsTimesOut) {
  SqlServerStandIn server;
  AnalyticsDatabasePortSetting port(server.Port());
  QuorlDatabase database;
  ASSERT_EQ(1, database.Connect());
  bool failed = false;
  bool ended = EndsWhileFrozen(
      server, [&] { failed = !database.Execute("select idx from vacounter"); }, [] {},
      4 * QuorlDatabase::kQueryTimeoutSeconds * 1000);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(failed);
  EXPECT_TRUE(database.LastStatementTimedOut());
  EXPECT_TRUE(database.LastStatementUnanswered());
  // The connection is gone with the statement; a new one serves.
  EXPECT_EQ(1, database.Connect());
  EXPECT_TRUE(database.Execute("select idx from vacounter"));
  EXPECT_FALSE(database.LastStatementUnanswered());
}

// A statement that times out is cancelled, and a server that reads the
// cancel before it got to the statement does not run it, as SQL Server does:
// the row is not stored behind the recorder's back.
TEST_F(QuorlDatabaseTest, AStatementThatTimedOutIsNotRunByTheServer) {
  SqlServerStandIn server;
  AnalyticsDatabasePortSetting port(server.Port());
  QuorlDatabase database;
  ASSERT_EQ(1, database.Connect());
  const std::string row = "exec sp_insert_va_counter 0, 0, 12, '2026-01-02 03:04:05', '2026-01-02 03:04:05', 6, "
                          "'A [COUNT]', 0";
  bool failed = false;
  EXPECT_TRUE(EndsWhileFrozen(
      server, [&] { failed = !database.Execute(row.c_str()); }, [] {},
      4 * QuorlDatabase::kQueryTimeoutSeconds * 1000));
  EXPECT_TRUE(failed);
  EXPECT_TRUE(WaitFor([&] { return !AnalyticsStatements(server, "cancelled").empty(); }, 10000));
  EXPECT_EQ(std::vector<std::string>{row}, AnalyticsStatements(server, "cancelled"));
  EXPECT_TRUE(AnalyticsStatements(server).empty());
}

// A server that takes the connection and then answers nothing held the
// driver's login for good: it ends at the login time-out (5 s), or at once
// when the cancel event is set: well before that time-out.
TEST_F(QuorlDatabaseTest, ALoginAFrozenServerHoldsEnds) {
  SqlServerStandIn server;
  AnalyticsDatabasePortSetting port(server.Port());
  QuorlDatabase database;
  int connected = -1;
  EXPECT_TRUE(EndsWhileFrozen(server, [&] { connected = database.Connect(); }, [] {}, 15000));
  EXPECT_EQ(0, connected);
  HANDLE cancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(EndsWhileFrozen(
      server, [&] { connected = database.Connect(cancel); }, [cancel] { SetEvent(cancel); }, 3000));
  EXPECT_EQ(0, connected);
  CloseHandle(cancel);
  // The login given up on ends once the server answers again; until then
  // logins to the server fail at once.
  EXPECT_TRUE(WaitFor([&] { return database.Connect() == 1; }, 10000));
}

TEST_F(QuorlDatabaseTest, FailedStatementGivesNoRecordSet) {
  SqlServerStandIn server;
  AnalyticsDatabasePortSetting port(server.Port());
  QuorlDatabase database;
  EXPECT_FALSE(database.Execute("exec sp_no_such_procedure 1"));
  EXPECT_FALSE(database.LastStatementUnanswered());  // refused
  EXPECT_FALSE(QuorlDatabase::IsRSOpen(database.Execute("select idx from vacounter")));
}

TEST_F(QuorlDatabaseTest, RefusedLoginGivesNoRecordSet) {
  SqlServerStandIn server({"va=another password"});
  AnalyticsDatabasePortSetting port(server.Port());
  QuorlDatabase database;
  EXPECT_EQ(0, database.Connect());
  EXPECT_FALSE(database.Execute("select idx from vacounter"));
  EXPECT_EQ(2, RefusedAnalyticsLogins(server));
  EXPECT_TRUE(AnalyticsStatements(server).empty());
}

TEST_F(QuorlDatabaseTest, RefusedLoginLogsNoPassword) {
  SqlServerStandIn server({"va=another password"});
  AnalyticsDatabasePortSetting port(server.Port());
  QuorlDatabase database;
  auto logged = LoggedDuring([&database] { EXPECT_EQ(0, database.Connect()); });
  EXPECT_TRUE(AnyHolds(logged, "Database connection failed"));
  EXPECT_FALSE(AnyHolds(logged, "7%hwr83pjx"));
}

TEST_F(QuorlDatabaseTest, ServerDownGivesNoRecordSet) {
  AnalyticsDatabasePortSetting port(FakeRecorder::UnusedPort());
  QuorlDatabase database;
  EXPECT_FALSE(database.Execute("select idx from vacounter"));
}

// A statement whose login fails reached no server, whatever the statement
// before it said: it counts as unanswered, not as refused.
TEST_F(QuorlDatabaseTest, AStatementWhoseLoginFailsIsUnanswered) {
  SqlServerStandIn server;
  AnalyticsDatabasePortSetting port(server.Port());
  QuorlDatabase database;
  EXPECT_FALSE(database.Execute("exec sp_no_such_procedure 1"));
  ASSERT_FALSE(database.LastStatementUnanswered());
  database.Disconnect();
  server.Stop();
  EXPECT_FALSE(database.Execute("select idx from vacounter"));
  EXPECT_TRUE(database.LastStatementUnanswered());
  EXPECT_FALSE(database.LastStatementTimedOut());
}

}  // namespace
