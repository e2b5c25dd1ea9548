// Signing in to the recorder's settings database with the connection string
// the library builds from its configuration files, against a SQL Server
// stand-in of each test's own with the logins the test needs. The files lie
// at fixed paths: every test writes them in private /opt and /var/opt.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Common/QuorlSQL.h"
#include "CommonL/Database.h"
#include "peers/SqlServerStandIn.h"
#include "support/PrivateMounts.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::SqlServerLogEntry;
using quorl_test::SqlServerStandIn;

std::optional<SqlServerLogEntry> FindLogin(const std::vector<SqlServerLogEntry>& log, const std::string& user) {
  for (const SqlServerLogEntry& entry : log)
    if (entry.at("event") == "login" && entry.at("user") == user) return entry;
  return std::nullopt;
}

// Points mssql.conf (in this process's private /var/opt) at port.
void UsePort(int port) {
  ASSERT_TRUE(quorl_test::UsePrivateOptDirectories());
  quorl_test::LayFile(quorl_test::kMssqlConfPath, "[network]\ntcpport = " + std::to_string(port) + "\n");
}

void UseSettingsPassword(const std::string& password) {
  quorl_test::LayFile(quorl_test::kConfigIniPath, "[sql]\nquorl_settings_creds = " + password + "\n");
}

class SqlServerLoginTest : public testing::Test {
 protected:
  void SetUp() override { REQUIRE_TEST_NAMESPACE(); }
};

TEST_F(SqlServerLoginTest, WrongPasswordIsRefusedAndNotLogged) {
  SqlServerStandIn server({"settings=right"});
  UsePort(server.Port());
  UseSettingsPassword("wrong");
  CDatabase db(QuorlSQL::GetQuorlSettingsConnectionString(0), 0, 0);
  quorl_test::StdoutCapture out;
  EXPECT_EQ(0, db.Connect());
  EXPECT_FALSE(db.Execute("SELECT 1 AS a", 0, nullptr));
  std::string console = out.Finish();

  std::optional<SqlServerLogEntry> login = FindLogin(server.Log(), "settings");
  ASSERT_TRUE(login);
  EXPECT_EQ("false", login->at("ok"));
  EXPECT_EQ("18456", login->at("error"));
  EXPECT_NE(std::string::npos, console.find("Database connection failed")) << console;
  EXPECT_NE(std::string::npos, console.find("PWD=*****")) << console;
  EXPECT_EQ(std::string::npos, console.find("wrong")) << console;
}

TEST_F(SqlServerLoginTest, PasswordWithSeparatorsSignsIn) {
  // No "}": FreeTDS keeps a doubled "}" of a braced value doubled, where the
  // ODBC rule (and the recorder's driver) reads it as one.
  const std::string password = "p;w=d#1 x";
  SqlServerStandIn server({"settings=" + password});
  UsePort(server.Port());
  UseSettingsPassword(password);
  CDatabase db(QuorlSQL::GetQuorlSettingsConnectionString(0), 0, 0);
  EXPECT_EQ(1, db.Connect());
  std::optional<SqlServerLogEntry> login = FindLogin(server.Log(), "settings");
  ASSERT_TRUE(login);
  EXPECT_EQ("true", login->at("ok"));
}

}  // namespace
