// Reads of one field of a shared record set for the database's users. No
// exception gets out: a failed read is reported as an event and gives the
// read's default.
#pragma once

#include "Common/DateTime.h"
#include "CommonL/CString.h"
#include "CommonL/ODBCRecordSet.h"

// Every "'" doubled, for a SQL string literal: in place, and as a new string.
CString& PrepSQL(CString& text);
CString PrepSQL(const char* text);

// The ADO code of the column; -1 when it is missing or there is no record set.
long GetFieldType(CString name, const CODBCRecordSet::Ptr& rs);
CString GetFieldName(long index, const CODBCRecordSet::Ptr& rs);
// Text columns only: empty for other types, NULL, "" or a missing column.
// The index form reads the column whose name is at the index.
CString GetFieldString(long index, const CODBCRecordSet::Ptr& rs);
CString GetFieldString(CString name, const CODBCRecordSet::Ptr& rs);
// A binary column's bytes as upper-case hexadecimal digit pairs.
CString GetFieldBinary(CString name, const CODBCRecordSet::Ptr& rs);
// Integer columns; 0 otherwise.
long GetFieldLong(CString name, const CODBCRecordSet::Ptr& rs);
long GetFieldLong(long index, const CODBCRecordSet::Ptr& rs);
// Floating-point columns; 0 otherwise.
double GetFieldDouble(CString name, const CODBCRecordSet::Ptr& rs);
float GetFieldFloat(CString name, const CODBCRecordSet::Ptr& rs);
double GetFieldMoney(CString name, const CODBCRecordSet::Ptr& rs);
int GetFieldBool(CString name, const CODBCRecordSet::Ptr& rs);
int GetFieldBool(long index, const CODBCRecordSet::Ptr& rs);
// defaultValue only without a record set; 0 for a missing or non-integer column.
long GetFieldInt64(const char* name, const CODBCRecordSet::Ptr& rs, long defaultValue);
// The column's text as a date; 1900-01-01 00:00:00 when there is none. The
// milliseconds are those of the wall clock at the call.
CDateTime GetFieldDateTime(CString name, const CODBCRecordSet::Ptr& rs);
// 1 without a record set, for a missing column or a NULL value.
int IsFieldNULL(CString name, const CODBCRecordSet::Ptr& rs);
int IsFieldNULL(long index, const CODBCRecordSet::Ptr& rs);
