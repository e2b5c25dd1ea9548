// Record sets over SQLite's real ODBC driver (the fixture odbcinst.ini of the
// test namespace registers it as "SQLite3").
#include "CommonL/ODBCRecordSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CommonL/Database.h"
#include "CommonL/OleDateTime.h"
#include "support/TestSupport.h"

namespace {

using Ptr = CODBCRecordSet::Ptr;

// Each test gets its own temporary directory with a database file inside it, so tables that are
// all named t never collide between tests. SetUp only stores the connection string, and every
// statement then goes through m_db.Execute.
class ODBCRecordSetTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    // The driver is chosen by its registered name, and the file path comes from the fresh m_dir,
    // so each test starts from an empty database.
    std::string connection = "DRIVER={SQLite3};Database=" + m_dir.File("records.db") + ";";
    m_db.SetConnectionString(connection.c_str());
  }
  // Fails the test and prints the SQL when Execute returns no record set, but still returns the
  // empty pointer. Statements without result columns, such as CREATE and INSERT, also yield a
  // record set here, as StatementWithoutColumnsIsOpenAndHasNoFields shows.
  Ptr Run(const std::string& sql) {
    Ptr rs = m_db.Execute(sql.c_str(), 0, nullptr);
    EXPECT_TRUE(rs) << sql;
    return rs;
  }
  std::string Text(const Ptr& rs, const char* name) {
    char* text = nullptr;
    CODBCRecordSet::GetRSField(rs, name, text);
    std::string value = text ? text : "<none>";
    delete[] text;
    return value;
  }

  // Declared before m_db, so by the reverse order of member destruction the database object is
  // destroyed first, before the directory object.
  quorl_test::TempDir m_dir;
  CDatabase m_db{0, 0};
};

// Holds one declared SQL column type, a literal that fits it, and the single type family the
// record set is expected to report for it.
struct TypeCase {
  const char* declared;
  const char* value;
  long adoType;
};

class DeclaredTypeTest : public ODBCRecordSetTest, public testing::WithParamInterface<TypeCase> {};

// Checks that GetRSFieldType reports the family and that exactly one typed reader succeeds, the
// one for that family. Readers of other families fail rather than convert, so an INTEGER column
// cannot be read as a double or as text.
TEST_P(DeclaredTypeTest, BindsByTypeFamilyAndReadsOnlyThroughIt) {
  const TypeCase& c = GetParam();
  Run(std::string("CREATE TABLE t (c ") + c.declared + ")");
  Run(std::string("INSERT INTO t VALUES (") + c.value + ")");
  Ptr rs = Run("SELECT c FROM t");
  long type = 0;
  ASSERT_EQ(1, CODBCRecordSet::GetRSFieldType(rs, "c", type));
  EXPECT_EQ(c.adoType, type);

  long integer = -1;
  double real = -1;
  unsigned char* bytes = nullptr;
  unsigned long length = 0;
  // Each line compares two booleans: the reader must succeed when the family matches and fail
  // otherwise.
  EXPECT_EQ(c.adoType == CODBCRecordSet::adBigInt, CODBCRecordSet::GetRSField(rs, "c", integer) == 1);
  EXPECT_EQ(c.adoType == CODBCRecordSet::adDouble, CODBCRecordSet::GetRSField(rs, "c", real) == 1);
  EXPECT_EQ(c.adoType == CODBCRecordSet::adBinary, CODBCRecordSet::GetRSField(rs, "c", bytes, length) == 1);
  EXPECT_EQ(c.adoType == CODBCRecordSet::adVarChar, Text(rs, "c") != "<none>");
  // bytes stays null unless the binary read succeeded, and delete[] on a null pointer does
  // nothing.
  delete[] bytes;
}

// DATETIME lands in the text family, so dates are read by parsing text (see DateTimeTextIsParsed).
// BIT lands in the integer family, and VARBINARY in the binary one.
INSTANTIATE_TEST_SUITE_P(
    SQLite, DeclaredTypeTest,
    testing::Values(TypeCase{"INTEGER", "42", CODBCRecordSet::adBigInt}, TypeCase{"BIGINT", "42", CODBCRecordSet::adBigInt},
                    TypeCase{"SMALLINT", "42", CODBCRecordSet::adBigInt}, TypeCase{"TINYINT", "42", CODBCRecordSet::adBigInt},
                    TypeCase{"BIT", "1", CODBCRecordSet::adBigInt}, TypeCase{"FLOAT", "1.5", CODBCRecordSet::adDouble},
                    TypeCase{"REAL", "1.5", CODBCRecordSet::adDouble}, TypeCase{"DOUBLE", "1.5", CODBCRecordSet::adDouble},
                    TypeCase{"VARCHAR(20)", "'abc'", CODBCRecordSet::adVarChar},
                    TypeCase{"TEXT", "'abc'", CODBCRecordSet::adVarChar},
                    TypeCase{"DATETIME", "'2024-03-05 06:07:08'", CODBCRecordSet::adVarChar},
                    TypeCase{"BLOB", "x'01ff'", CODBCRecordSet::adBinary},
                    TypeCase{"VARBINARY(16)", "x'01ff'", CODBCRecordSet::adBinary}));

// 9000000000 needs more than 32 bits. The long reader keeps it whole, while the int reader still
// succeeds and narrows it, here to 9000000000 - 2 * 4294967296 = 410065408. No MoveNext is called,
// so a fresh record set already stands on its first row.
TEST_F(ODBCRecordSetTest, ReadsTheValuesOfEachType) {
  Ptr rs = Run("SELECT CAST(9000000000 AS BIGINT) AS big, CAST(2.25 AS DOUBLE) AS d, 'text' AS t, x'00ab' AS b");
  long big = 0;
  int low = 0;
  double d = 0;
  ASSERT_EQ(1, CODBCRecordSet::GetRSField(rs, "big", big));
  EXPECT_EQ(9000000000L, big);
  EXPECT_EQ(1, CODBCRecordSet::GetRSField(rs, "big", low));
  EXPECT_EQ(static_cast<int>(9000000000L), low);
  EXPECT_EQ(1, CODBCRecordSet::GetRSField(rs, "d", d));
  EXPECT_EQ(2.25, d);
  EXPECT_EQ("text", Text(rs, "t"));
}

// The length comes from the driver, not from a terminator, so the zero bytes at offsets 0 and 2
// survive and all 4 bytes come back.
TEST_F(ODBCRecordSetTest, BinaryValueKeepsItsZeroBytes) {
  Run("CREATE TABLE t (b BLOB)");
  Run("INSERT INTO t VALUES (x'00ab00ff')");
  Ptr rs = Run("SELECT b FROM t");
  unsigned char* bytes = nullptr;
  unsigned long length = 0;
  ASSERT_EQ(1, CODBCRecordSet::GetRSField(rs, "b", bytes, length));
  ASSERT_EQ(4u, length);
  EXPECT_EQ(0, memcmp(bytes, "\x00\xab\x00\xff", 4));
  delete[] bytes;
}

// Names match without regard to case, and when two columns match, the later one wins.
// GetODBCColumnIndex returns the zero-based index 1 of KEY_VALUE, and that column's value is read.
// GetFieldName gives an empty string, not null, for index 3, one past the three columns.
TEST_F(ODBCRecordSetTest, ColumnNamesMatchWithoutCaseAndTheLaterDuplicateWins) {
  Ptr rs = Run("SELECT 'first' AS Key_Value, 'second' AS KEY_VALUE, 'other' AS Other");
  EXPECT_EQ("second", Text(rs, "key_value"));
  EXPECT_EQ("other", Text(rs, "oTHER"));
  EXPECT_EQ(1, CODBCRecordSet::GetODBCColumnIndex(rs, "Key_Value"));
  EXPECT_STREQ("Key_Value", rs->GetFieldName(0));
  EXPECT_STREQ("", rs->GetFieldName(3));
  EXPECT_EQ(-1, CODBCRecordSet::GetODBCColumnIndex(rs, "missing"));
  EXPECT_EQ("<none>", Text(rs, "missing"));
}

// A statement without result columns counts as open yet has no fields. A failed read on such a set
// sets the number to 0, unlike the null-pointer case at the end of this file, which leaves it
// untouched.
TEST_F(ODBCRecordSetTest, StatementWithoutColumnsIsOpenAndHasNoFields) {
  Ptr rs = Run("CREATE TABLE t (a INTEGER)");
  EXPECT_EQ(1, CODBCRecordSet::IsRSOpen(rs));
  EXPECT_EQ(0, rs->GetFieldsCount());
  long value = 7;
  EXPECT_EQ(0, CODBCRecordSet::GetRSField(rs, "a", value));
  EXPECT_EQ(0, value);
}

// A query with columns but no rows is already at its end, so IsRSOpen reports 0 even though both
// fields are described.
TEST_F(ODBCRecordSetTest, QueryWithoutRowsIsAtItsEnd) {
  Run("CREATE TABLE t (a INTEGER, s VARCHAR(10))");
  Ptr rs = Run("SELECT a, s FROM t");
  EXPECT_EQ(0, CODBCRecordSet::IsRSOpen(rs));
  EXPECT_EQ(2, rs->GetFieldsCount());
  long value = 7;
  EXPECT_EQ(0, CODBCRecordSet::GetRSField(rs, "a", value));
  EXPECT_EQ("<none>", Text(rs, "s"));
}

// Row 1 fills every bound buffer and row 2 is all NULL. Reading row 2 must not show row 1's values
// that are still in the buffers.
TEST_F(ODBCRecordSetTest, NullBetweenValuesNeverShowsThePreviousRow) {
  Run("CREATE TABLE t (n INTEGER, a INTEGER, d DOUBLE, s VARCHAR(10), b BLOB, dt DATETIME)");
  Run("INSERT INTO t VALUES (1, 11, 1.5, 'one', x'01', '2024-01-02 03:04:05')");
  Run("INSERT INTO t VALUES (2, NULL, NULL, NULL, NULL, NULL)");
  Run("INSERT INTO t VALUES (3, 33, 3.5, 'three', x'03', '2024-01-02 03:04:05')");
  Ptr rs = Run("SELECT * FROM t ORDER BY n");
  // The set starts on row n = 1, so a single MoveNext reaches the all-NULL row.
  ASSERT_EQ(1, rs->MoveNext());

  long a = 7;
  double d = 7;
  unsigned char* bytes = nullptr;
  unsigned long length = 0;
  COleDateTime date(2000, 1, 1, 0, 0, 0);
  // On NULL the numeric and binary readers fail, and the numbers are zeroed. The date reader fails
  // and leaves the date as it was, year 2000.
  EXPECT_EQ(0, CODBCRecordSet::GetRSField(rs, "a", a));
  EXPECT_EQ(0, a);
  EXPECT_EQ(0, CODBCRecordSet::GetRSField(rs, "d", d));
  EXPECT_EQ(0, d);
  EXPECT_EQ("<none>", Text(rs, "s"));
  EXPECT_EQ(0, CODBCRecordSet::GetRSField(rs, "b", bytes, length));
  EXPECT_EQ(0, CODBCRecordSet::GetRSField(rs, "dt", date));
  EXPECT_EQ(2000, date.GetYear());
  // GetRSFieldNull itself succeeds on a NULL value and reports the NULL through isNull.
  for (const char* name : {"a", "d", "s", "b", "dt"}) {
    int isNull = 0;
    EXPECT_EQ(1, CODBCRecordSet::GetRSFieldNull(rs, name, isNull));
    EXPECT_EQ(1, isNull) << name;
  }

  ASSERT_EQ(1, rs->MoveNext());
  // Index 1 is column a, since n is index 0.
  EXPECT_EQ(33, rs->GetFieldLong(1));
  EXPECT_EQ(0, rs->GetFieldIsNull(1));
  EXPECT_EQ("three", Text(rs, "s"));
  EXPECT_EQ(0, rs->MoveNext());
  EXPECT_EQ(0, CODBCRecordSet::IsRSOpen(rs));
  EXPECT_EQ("<none>", Text(rs, "s"));  // nothing of the last row outlives the end
}

TEST_F(ODBCRecordSetTest, DateTimeTextIsParsed) {
  Ptr rs = Run("SELECT '2024-03-05 06:07:08' AS dt, '' AS empty");
  COleDateTime date;
  ASSERT_EQ(1, CODBCRecordSet::GetRSField(rs, "dt", date));
  EXPECT_EQ(2024, date.GetYear());
  EXPECT_EQ(8, date.GetSecond());
  COleDateTime untouched(2000, 1, 1, 0, 0, 0);
  // An empty string does not parse, so the read fails and the date keeps its earlier value.
  EXPECT_EQ(0, CODBCRecordSet::GetRSField(rs, "empty", untouched));
  EXPECT_EQ(2000, untouched.GetYear());
}

// The text buffer is sized from VARCHAR(20), so the 50 characters come back as 20. The 80 hex
// digits make 40 bytes, of which at least 16 and fewer than 40 come back, each 0xaa.
TEST_F(ODBCRecordSetTest, ValueLongerThanItsBufferIsCutToTheBuffer) {
  Run("CREATE TABLE t (s VARCHAR(20), b VARBINARY(16))");
  std::string text(50, 'x');
  Run("INSERT INTO t VALUES ('" + text + "', x'" + std::string(80, 'a') + "')");
  Ptr rs = Run("SELECT s, b FROM t");
  EXPECT_EQ(std::string(20, 'x'), Text(rs, "s"));
  unsigned char* bytes = nullptr;
  unsigned long length = 0;
  ASSERT_EQ(1, CODBCRecordSet::GetRSField(rs, "b", bytes, length));
  EXPECT_GE(length, 16u);
  EXPECT_LT(length, 40u);
  for (unsigned long i = 0; i < length; ++i) EXPECT_EQ(0xaa, bytes[i]);
  delete[] bytes;
}

// Only the first 256 columns, c0 to c255, are kept. A name past them is not found, and an index
// past them reads 0.
TEST_F(ODBCRecordSetTest, MoreThan256ColumnsAreCutTo256) {
  std::string sql = "SELECT 0 AS c0";
  for (int i = 1; i < 300; ++i) sql += ", " + std::to_string(i) + " AS c" + std::to_string(i);
  Ptr rs = Run(sql);
  ASSERT_EQ(256, rs->GetFieldsCount());
  long value = 0;
  EXPECT_EQ(1, CODBCRecordSet::GetRSField(rs, "c255", value));
  EXPECT_EQ(255, value);
  EXPECT_EQ(0, CODBCRecordSet::GetRSField(rs, "c256", value));
  EXPECT_EQ(0, rs->GetFieldLong(299));
}

// Index readers do not convert between families, so the integer column 0 read as a double gives 0.
// Index -1 and index 2 (one past the two columns) read 0 and count as NULL.
TEST_F(ODBCRecordSetTest, ReadsByIndexOutsideTheColumnsGiveNothing) {
  Ptr rs = Run("SELECT 5 AS a, 2.5 AS d");
  EXPECT_EQ(5, rs->GetFieldInt64(0));
  EXPECT_EQ(2.5, rs->GetFieldDouble(1));
  EXPECT_EQ(0, rs->GetFieldDouble(0));
  for (long index : {-1L, 2L}) {
    EXPECT_EQ(0, rs->GetFieldLong(index));
    EXPECT_EQ(1, rs->GetFieldIsNull(index));
  }
}

// Close drops the state to 0, after which IsRSOpen reports 0.
TEST_F(ODBCRecordSetTest, ClosedRecordSetIsNotOpen) {
  Ptr rs = Run("SELECT 1 AS a");
  EXPECT_EQ(1, CODBCRecordSet::IsRSOpen(rs));
  rs->Close();
  EXPECT_EQ(0, rs->GetState());
  EXPECT_EQ(0, CODBCRecordSet::IsRSOpen(rs));
}

// With no record set, every reader returns 0 and leaves its output as it was. The exception is
// GetRSFieldNull, which sets isNull to 1.
TEST(ODBCRecordSetWithoutSet, EveryReadFailsAndLeavesNumbersAlone) {
  Ptr none;
  long value = 7;
  int small = 7;
  double real = 7;
  long type = 7;
  int isNull = 0;
  EXPECT_EQ(0, CODBCRecordSet::GetRSField(none, "a", value));
  EXPECT_EQ(0, CODBCRecordSet::GetRSField(none, "a", small));
  EXPECT_EQ(0, CODBCRecordSet::GetRSField(none, "a", real));
  EXPECT_EQ(0, CODBCRecordSet::GetRSFieldType(none, "a", type));
  EXPECT_EQ(0, CODBCRecordSet::GetRSFieldNull(none, "a", isNull));
  EXPECT_EQ(7, value);
  EXPECT_EQ(7, small);
  EXPECT_EQ(7, real);
  EXPECT_EQ(7, type);
  EXPECT_EQ(1, isNull);
  EXPECT_EQ(0, CODBCRecordSet::IsRSOpen(none));
  EXPECT_EQ(-1, CODBCRecordSet::GetODBCColumnIndex(none, "a"));
}

}  // namespace
