// Reporting of failed ODBC calls: the diagnostic records that the driver
// manager and the driver left on the handle of the failed call.
#pragma once

#include "CommonL/ODBC.h"

#include <string>

// SQL_SUCCESS or SQL_SUCCESS_WITH_INFO: the call did what was asked.
inline bool ODBCSucceeded(SQLRETURN result) { return result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO; }

// 0 when result is a success or SQL_NO_DATA. Otherwise logs (level 3) one line
// per diagnostic record of handle, tagged with the reporting source file's base
// name, its line and the call text, and returns 1. separator stands between
// "ODBC Error:" and the call text.
int LogODBCDiagnostics(const char* file, int line, SQLRETURN result, const char* call, SQLHANDLE handle,
                       SQLSMALLINT handleType, const char* separator);

// The SQLSTATE that tells what became of a failed call, from every diagnostic
// record on handle: "HYT00" when any record reports a time-out, "08S01" when
// any says the link to the server is gone, "HY008" for a cancel, otherwise the
// first record's state; "HY000" when there is no record. linkLost (may be null)
// tells whether any record says the link is gone, whatever state is reported.
// FreeTDS reports a connection the server ended as its own messages, whose
// SQLSTATE is the generic 01000; their native numbers tell them apart.
std::string ODBCFailureState(SQLHANDLE handle, SQLSMALLINT handleType, bool* linkLost);
