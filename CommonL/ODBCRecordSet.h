// The rows of one executed statement. Every result column is bound to a buffer
// of its own when the record set is built and the first row is fetched at once,
// so a one-row query costs one execute and one fetch. Fields are read by column
// index or by column name, without regard to case.
#pragma once

#include "CommonL/ODBC.h"

#include <array>
#include <memory>
#include <string>
#include <unordered_map>

#include "CommonL/CString.h"

class COleDateTime;

struct ODBCRecordSetFields {
  int nCount;
};

class CODBCRecordSet {
 public:
  enum { MAX_COLUMNS = 256, NAME_BUFFER_SIZE = 256 };
  // The ADO data-type codes of the type query.
  enum { adDouble = 5, adBigInt = 20, adVarChar = 200, adBinary = 204 };
  typedef std::shared_ptr<CODBCRecordSet> Ptr;

  // Takes over the statement: binds its columns and fetches the first row.
  explicit CODBCRecordSet(SQLHSTMT statement);
  virtual ~CODBCRecordSet();
  CODBCRecordSet(const CODBCRecordSet&) = delete;
  CODBCRecordSet& operator=(const CODBCRecordSet&) = delete;

  int GetODBCColumns();
  int PopulateFields();
  // 1 when a row was fetched; otherwise the record set is at its end.
  int MoveNext();
  void Close();
  int GetState() const { return m_nState; }
  short GetFieldsCount() const { return m_nColumns; }

  // By index (0 to count-1). Reads of a column of another type, of a NULL
  // value or outside the range give "" or 0.
  CString GetFieldName(long index) const;
  long GetFieldLong(long index) const;
  long GetFieldInt64(long index) const;
  double GetFieldDouble(long index) const;
  // 1 outside the range or when the current value is NULL.
  int GetFieldIsNull(long index) const;

  // By name. Without a record set every read returns 0 and leaves its output
  // alone; otherwise 1 when the column exists, has the read's type and a
  // (non-NULL, for text non-empty) value.
  static long GetODBCColumnIndex(const Ptr& rs, const char* name);
  // 1 while there is a statement, the set is open and not past its last row.
  static int IsRSOpen(const Ptr& rs);
  // text: the caller's new[] buffer is released first; a new[] copy on success.
  static int GetRSField(const Ptr& rs, const char* name, char*& text);
  // The column's text parsed into value; the value is unchanged otherwise.
  static int GetRSField(const Ptr& rs, const char* name, COleDateTime& value);
  // bytes: the caller's new[] buffer is released first; a new[] copy when the
  // value is not empty.
  static int GetRSField(const Ptr& rs, const char* name, unsigned char*& bytes, unsigned long& length);
  static int GetRSField(const Ptr& rs, const char* name, long& value);
  static int GetRSField(const Ptr& rs, const char* name, int& value);
  static int GetRSField(const Ptr& rs, const char* name, double& value);
  // type: the ADO code, -1 when the column is missing.
  static int GetRSFieldType(const Ptr& rs, const char* name, long& type);
  // isNull: 1 when the column is missing or its current value is NULL.
  static int GetRSFieldNull(const Ptr& rs, const char* name, int& isNull);

  static int CheckODBCError(const char* file, int line, SQLRETURN result, const char* call, SQLHANDLE handle,
                            SQLSMALLINT handleType);

 private:
  struct Column {
    std::unique_ptr<char[]> name;
    std::unique_ptr<char[]> data;
    SQLLEN dataSize = 0;  // bytes of data
    SQLSMALLINT type = 0;  // the SQL type until bound, then the bound SQL_C_ type
    SQLSMALLINT nameLength = 0;
    SQLULEN size = 0;
    SQLSMALLINT decimalDigits = 0;
    SQLSMALLINT nullable = 0;
    SQLLEN indicator = SQL_NULL_DATA;
  };

  void BindColumn(SQLUSMALLINT index);
  void Fetch();
  long FindColumn(const char* name) const;
  // The current value of a column bound as boundType; null when the column is
  // out of range, of another type, unbound or NULL.
  const char* ValueOf(long index, SQLSMALLINT boundType) const;
  // Bytes of the current value, never more than its buffer holds.
  SQLLEN ValueLength(long index) const;
  const char* TextOf(const char* name) const;
  long AdoTypeOf(long index) const;

  int m_bEOF = 0;
  int m_nState = 1;
  SQLHSTMT m_hStmt;
  short m_nColumns = 0;
  std::array<Column, MAX_COLUMNS> m_columns;
  std::unordered_map<std::string, long> m_nameIndex;
  std::shared_ptr<ODBCRecordSetFields> m_fields;
};
