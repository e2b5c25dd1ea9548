/*
 * Checks two connection-string helpers against tables of cases, and each case's name field becomes
 * the test name. WithProtocolVersion appends "TDS_Version=7.4;" only for a FreeTDS driver, and
 * only when neither a non-empty tdsver argument nor the string itself already names a version. It
 * first adds a ';' if the string lacks a closing one. NamesFreeTdsDriver reads the DRIVER keyword
 * and consults the driver manager's list through an ODBC environment handle, so it needs the test
 * namespace's odbcinst.ini.
 */
#include "CommonL/DriverProtocol.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace {

// Ends with ';' and holds a braced value with a ';' inside, so the expected results simply append
// to it.
const char kSqlServer[] = "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,1433;UID=va;PWD={x;y};";

struct VersionCase {
  const char* name;
  const char* input;
  bool freeTds;
  const char* tdsver;
  std::string expected;
};

class WithProtocolVersionTest : public testing::TestWithParam<VersionCase> {};

TEST_P(WithProtocolVersionTest, NamesTheVersionOnlyForFreeTdsWhenNothingElseDoes) {
  EXPECT_EQ(GetParam().expected, WithProtocolVersion(GetParam().input, GetParam().freeTds, GetParam().tdsver));
}

// A nullptr tdsver and an empty one both count as unset; the string's own keyword is found
// regardless of case and of spaces around '='.
INSTANTIATE_TEST_SUITE_P(
    Cases, WithProtocolVersionTest,
    testing::Values(
        VersionCase{"FreeTds", kSqlServer, true, nullptr, std::string(kSqlServer) + "TDS_Version=7.4;"},
        VersionCase{"WithoutAClosingSemicolon", "DRIVER=FreeTDS;SERVER=h", true, nullptr,
                    "DRIVER=FreeTDS;SERVER=h;TDS_Version=7.4;"},
        VersionCase{"AnEmptyTdsverSetsNothing", kSqlServer, true, "", std::string(kSqlServer) + "TDS_Version=7.4;"},
        VersionCase{"TheOperatorsTdsverWins", kSqlServer, true, "7.2", kSqlServer},
        VersionCase{"TheStringsOwnVersionWins", "DRIVER=x;tds_version = 7.1;", true, nullptr, "DRIVER=x;tds_version = 7.1;"},
        VersionCase{"AnotherDriver", kSqlServer, false, nullptr, kSqlServer}),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

struct DriverCase {
  const char* name;
  const char* input;
  bool freeTds;
};

class NamesFreeTdsDriverTest : public testing::TestWithParam<DriverCase> {};

// The test namespace's driver list (tests/peers/odbc/odbcinst.ini) has
// FreeTDS under the name of Microsoft's driver, and SQLite's driver.
TEST_P(NamesFreeTdsDriverTest, AsTheDriverManagersListSays) {
  REQUIRE_TEST_NAMESPACE();
  SQLHENV env = SQL_NULL_HENV;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
  // ODBC 3 expects the environment's version attribute to be set before the handle is used for
  // driver queries.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  EXPECT_EQ(GetParam().freeTds, NamesFreeTdsDriver(env, GetParam().input)) << GetParam().input;
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// Driver names match regardless of case, a path counts by the library it names, and a string with
// only DSN names no driver at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, NamesFreeTdsDriverTest,
    testing::Values(DriverCase{"RegisteredUnderMicrosoftsName", kSqlServer, true},
                    DriverCase{"NameInAnotherCase", "driver={odbc driver 17 for sql server};", true},
                    DriverCase{"SQLite", "DRIVER={SQLite3};Database=/tmp/x.db;", false},
                    DriverCase{"NotRegistered", "DRIVER={ODBC Driver 18 for SQL Server};", false},
                    DriverCase{"ALibrarysPath", "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so;", true},
                    DriverCase{"AnotherLibrarysPath", "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;", false},
                    DriverCase{"NoDriver", "DSN=recorder;UID=va;", false}),
    [](const testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

}  // namespace
