// The field utilities over SQLite's real ODBC driver (registered as "SQLite3"
// by the fixture odbcinst.ini of the test namespace).
#include "Common/DatabaseUtil.h"

#include <gtest/gtest.h>

#include <string>

#include "CommonL/Database.h"
#include "support/TestSupport.h"

namespace {

using Ptr = CODBCRecordSet::Ptr;

// Each test gets a fresh SQLite file with one table holding a single row that has one column of
// each kind. m_rs is opened on that row, and m_none stays a null record set.
class DatabaseUtilTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    std::string connection = "DRIVER={SQLite3};Database=" + m_dir.File("util.db") + ";";
    m_db.SetConnectionString(connection.c_str());
    Run("CREATE TABLE t (s VARCHAR(50), empty VARCHAR(10), n INTEGER, zero INTEGER, d DOUBLE, b BLOB, "
        "dt DATETIME, nul VARCHAR(10))");
    // The column order s, empty, n, zero, d, b, dt, nul gives the indexes 0 to 7 used by the index
    // overloads.
    Run("INSERT INTO t VALUES ('text', '', 42, 0, 2.5, x'00ab7f', '2024-03-05 06:07:08', NULL)");
    m_rs = Run("SELECT * FROM t");
  }
  Ptr Run(const std::string& sql) {
    Ptr rs = m_db.Execute(sql.c_str(), 0, nullptr);
    EXPECT_TRUE(rs) << sql;
    return rs;
  }

  quorl_test::TempDir m_dir;
  CDatabase m_db{0, 0};
  Ptr m_rs;
  Ptr m_none;
};

TEST(PrepSQL, DoublesEveryQuoteInPlaceAndInACopy) {
  CString text("it's 'quoted'");
  // PrepSQL returns the doubled text and also changes its argument in place.
  EXPECT_STREQ("it''s ''quoted''", PrepSQL(text));
  EXPECT_STREQ("it''s ''quoted''", text);
  EXPECT_STREQ("''''", PrepSQL("''"));
  EXPECT_STREQ("", PrepSQL(""));
}

TEST_F(DatabaseUtilTest, PreparedTextStoresItsQuotesUnchanged) {
  const char* value = "O'Brien's '; DROP TABLE t; --";
  // The quotes, semicolon and dashes in value are stored as plain text, and the count shows that
  // the prepared literal matches them again.
  Run(std::string("INSERT INTO t (s) VALUES ('") + static_cast<const char*>(PrepSQL(value)) + "')");
  Ptr rs = Run(std::string("SELECT count(*) AS n FROM t WHERE s = '") + static_cast<const char*>(PrepSQL(value)) + "'");
  EXPECT_EQ(1, GetFieldLong("n", rs));
}

struct TextCase {
  const char* column;
  const char* expected;
};

class FieldStringTest : public DatabaseUtilTest, public testing::WithParamInterface<TextCase> {};

TEST_P(FieldStringTest, GivesTextOfTextColumnsOnly) {
  EXPECT_STREQ(GetParam().expected, GetFieldString(GetParam().column, m_rs));
}

// Only text and datetime columns yield text, and "S" matches s regardless of case. An empty, NULL,
// number, blob or absent column gives "".
INSTANTIATE_TEST_SUITE_P(Columns, FieldStringTest,
                         testing::Values(TextCase{"S", "text"}, TextCase{"dt", "2024-03-05 06:07:08"},
                                         TextCase{"empty", ""}, TextCase{"nul", ""}, TextCase{"n", ""},
                                         TextCase{"d", ""}, TextCase{"b", ""}, TextCase{"missing", ""}));

TEST_F(DatabaseUtilTest, NumbersComeOnlyFromTheirColumnTypes) {
  // Index 2 is column n. Getters give 0 rather than converting when the column's type differs: d
  // read as a long, or n read as a double.
  EXPECT_EQ(42, GetFieldLong("N", m_rs));
  EXPECT_EQ(42, GetFieldLong(2L, m_rs));
  EXPECT_EQ(0, GetFieldLong("d", m_rs));
  EXPECT_EQ(0, GetFieldLong("s", m_rs));
  EXPECT_EQ(2.5, GetFieldDouble("d", m_rs));
  EXPECT_EQ(2.5f, GetFieldFloat("d", m_rs));
  EXPECT_EQ(2.5, GetFieldMoney("d", m_rs));
  EXPECT_EQ(0, GetFieldDouble("n", m_rs));
  // GetFieldBool is 1 for any nonzero integer and 0 for zero.
  EXPECT_EQ(1, GetFieldBool("n", m_rs));
  EXPECT_EQ(0, GetFieldBool("zero", m_rs));
  EXPECT_EQ(1, GetFieldBool(2L, m_rs));
}

TEST_F(DatabaseUtilTest, BinaryReadsAsUpperCaseHexPairs) {
  // The blob bytes 00, AB and 7F become upper-case pairs; a text column gives "".
  EXPECT_STREQ("00AB7F", GetFieldBinary("b", m_rs));
  EXPECT_STREQ("", GetFieldBinary("s", m_rs));
}

TEST_F(DatabaseUtilTest, Int64DefaultOnlyWithoutARecordSet) {
  // The default 7 comes back only when there is no record set; an absent column on a real one
  // gives 0.
  EXPECT_EQ(7, GetFieldInt64("n", m_none, 7));
  EXPECT_EQ(0, GetFieldInt64("missing", m_rs, 7));
  EXPECT_EQ(42, GetFieldInt64("n", m_rs, 7));
}

TEST_F(DatabaseUtilTest, DateTimeParsesTheTextAndKeepsTheWallClockMillisecond) {
  CDateTime found = GetFieldDateTime("dt", m_rs);
  // The date comes from the stored text. The millisecond is only bounded, because it is taken from
  // the wall clock, not from the column.
  EXPECT_STREQ("2024-03-05 06:07:08", found.FormatGeneric());
  EXPECT_GE(found.GetMillisecond(), 0);
  EXPECT_LE(found.GetMillisecond(), 999);
  // An absent column, a non-date column and a missing record set all give 1900-01-01 00:00:00.
  EXPECT_STREQ("1900-01-01 00:00:00", GetFieldDateTime("missing", m_rs).FormatGeneric());
  EXPECT_STREQ("1900-01-01 00:00:00", GetFieldDateTime("n", m_rs).FormatGeneric());
  EXPECT_STREQ("1900-01-01 00:00:00", GetFieldDateTime("dt", m_none).FormatGeneric());
}

TEST_F(DatabaseUtilTest, NullTests) {
  // IsFieldNULL is 1 for NULL, for an absent column, without a record set, and for index 7 (nul);
  // index 0 (s) is 0.
  EXPECT_EQ(1, IsFieldNULL("nul", m_rs));
  EXPECT_EQ(0, IsFieldNULL("s", m_rs));
  EXPECT_EQ(1, IsFieldNULL("missing", m_rs));
  EXPECT_EQ(1, IsFieldNULL("s", m_none));
  EXPECT_EQ(1, IsFieldNULL(7L, m_rs));
  EXPECT_EQ(0, IsFieldNULL(0L, m_rs));
  EXPECT_EQ(1, IsFieldNULL(0L, m_none));
}

TEST_F(DatabaseUtilTest, IndexOfAnEarlierDuplicateNameReadsTheLaterColumn) {
  // k and K compare equal as names, so index 0 reads through the name to the later column's value.
  Ptr rs = Run("SELECT 'first' AS k, 'second' AS K");
  EXPECT_STREQ("second", GetFieldString(0L, rs));
  EXPECT_STREQ("second", GetFieldString(1L, rs));
}

TEST_F(DatabaseUtilTest, NamesAndTypesByColumn) {
  EXPECT_STREQ("n", GetFieldName(2L, m_rs));
  EXPECT_STREQ("", GetFieldName(2L, m_none));
  EXPECT_STREQ("text", GetFieldString(0L, m_rs));
  // SQLite's INTEGER is reported as adBigInt; an absent column or a missing record set gives -1.
  EXPECT_EQ(CODBCRecordSet::adBigInt, GetFieldType("n", m_rs));
  EXPECT_EQ(CODBCRecordSet::adVarChar, GetFieldType("s", m_rs));
  EXPECT_EQ(-1, GetFieldType("missing", m_rs));
  EXPECT_EQ(-1, GetFieldType("n", m_none));
}

}  // namespace
