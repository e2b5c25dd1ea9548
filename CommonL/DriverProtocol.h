// FreeTDS registered under the name of Microsoft's driver: left to detect the
// protocol version itself, it retries a login the server did not answer with
// an older protocol on a connection without a timer, and that login never
// ends, not even once the server answers again. It reads the version from the
// TDSVER environment variable or from its TDS_Version attribute in the
// connection string (never from freetds.conf for a string that names no
// data source), so the library names it in the string unless the operator
// set one: logins then end at their time-out whatever the host's environment.
#pragma once

#include <string>

#include "CommonL/ODBC.h"

// The string to hand the driver: connectionString itself, with
// "TDS_Version=7.4" (the newest FreeTDS speaks with SQL Server 2012 and later)
// added when the driver it names is FreeTDS (as the driver manager's list of
// drivers tells, through env) and neither the string nor TDSVER names a
// version. The caller logs the string it was given, never this one.
std::string DriverConnectionString(SQLHENV env, const char* connectionString);

// The choice alone: freeTds, whether the string's driver is FreeTDS;
// tdsver, the TDSVER environment variable (null when not set).
std::string WithProtocolVersion(const char* connectionString, bool freeTds, const char* tdsver);

// Whether the driver the string names (its DRIVER attribute) loads FreeTDS's
// library, as the driver manager's list of drivers says; a DRIVER that is a
// library's path is that library. false for a string that names no driver.
bool NamesFreeTdsDriver(SQLHENV env, const char* connectionString);
