// ODBC connection-string attributes ("KEY=value;..."): quoting a value so that
// it cannot end its attribute early, and hiding secrets before a string is logged.
#pragma once

#include "CommonL/CString.h"

// The value in ODBC braces with every "}" doubled: ";", "=" and "}" in it can
// no longer start another attribute.
CString QuoteODBCValue(const char* value);

// The connection string with the values of PWD and Password (any case)
// replaced by "*****", braced values included; everything else unchanged.
CString MaskConnectionStringSecrets(const char* connectionString);
