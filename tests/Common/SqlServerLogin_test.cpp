// Signing in to the recorder's settings database with the connection string
// the library builds from its configuration files, against a SQL Server
// stand-in of each test's own with the logins the test needs. The files lie
// at fixed paths: every test writes them in private /opt and /var/opt.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Common/DvrRegistry.h"
#include "Common/QuorlSQL.h"
#include "Common/RegistryApi.h"
#include "CommonL/Database.h"
#include "RegistryTestSupport.h"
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

// A settings server that restarted has ended the settings connections (the
// process's one behind the registry API, and a registry object's own): the
// next read the cache cannot answer logs in again and gets its value.
TEST_F(SqlServerLoginTest, RegistryReadsOutliveASettingsServerRestart) {
  SqlServerStandIn server;
  UsePort(server.Port());
  std::string path = "SOFTWARE\\DRX Tech\\Quorl DVR\\" + quorl_test::UniqueToken("Restart");
  quorl_test::SeedValue(path, "Before", "string:one");
  quorl_test::SeedValue(path, "Before2", "string:one");
  CDvrRegistry registry(0, 0, HKEY_LOCAL_MACHINE);
  registry.ChangeNode(path.c_str(), nullptr, 0, KEY_ALL_ACCESS);
  auto objectRead = [&](const char* name) { return std::string(registry.ReadStringValue(name, "failed")); };
  auto apiRead = [&](const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::string("no key");
    char data[64] = {0};
    DWORD length = sizeof data - 1;
    LONG result = RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(data), &length);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? std::string(data) : "failed";
  };
  ASSERT_EQ("one", objectRead("Before"));
  ASSERT_EQ("one", apiRead("Before2"));
  server.Restart();
  // Names the cache has never seen: each read reaches the database.
  quorl_test::SeedValue(path, "After", "string:two");
  quorl_test::SeedValue(path, "After2", "string:two");
  EXPECT_EQ("two", objectRead("After"));
  EXPECT_EQ("two", apiRead("After2"));
}

}  // namespace
