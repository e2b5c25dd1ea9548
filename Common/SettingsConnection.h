// Statements of the registry on the settings database: each answers with one
// row whose text column key_value holds the answer.
#pragma once

#include "CommonL/CString.h"

class CDatabase;

// 1 when the statement answered with a row; keyValue (when given) then holds
// its key_value text. 0 leaves keyValue alone. A statement that finds the
// connection lost runs once more, on a new login.
int ExecuteKeyValue(CDatabase& database, const char* sql, CString* keyValue);

// ExecuteKeyValue on the process's one settings connection, built on first
// use and connected by its first statement. ODBC connections are not safe for
// concurrent statements, so callers take turns.
int ExecuteSQL(const char* sql, CString* keyValue);
