// ODBC connection-string attributes ("KEY=value;..."): quoting a value so that
// it cannot end its attribute early, and hiding secrets before a string is logged.
#pragma once

#include <string>

#include "CommonL/CString.h"

// The value in ODBC braces with every "}" doubled: ";", "=" and "}" in it can
// no longer start another attribute.
CString QuoteODBCValue(const char* value);

// The connection string with the values of PWD and Password (any case)
// replaced by "*****", braced values included; everything else unchanged.
CString MaskConnectionStringSecrets(const char* connectionString);

// The server the string names (the value of its last "SERVER", "Data
// Source", "Address" or "Addr"), as written; empty when it names none.
std::string ConnectionStringServer(const char* connectionString);

// The TCP port of the server the string names ("SERVER=tcp:host,1433",
// "Data Source=host,1433", any case): the number after the value's last ",";
// 0 when there is none, or it is no port number.
int ConnectionStringServerPort(const char* connectionString);

// The host of the server the string names: its name or address, without the
// "tcp:" before it and the port or instance name after it; "" when the string
// names no server.
std::string ConnectionStringServerHost(const char* connectionString);

// The value of the string's last attribute named key (any case), without its
// braces; "" when the string has none.
std::string ConnectionStringValue(const char* connectionString, const char* key);
