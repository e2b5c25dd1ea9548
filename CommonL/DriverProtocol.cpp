/*
 * Decides whether a connection string's DRIVER is FreeTDS, either by a library path in the string
 * or by the library registered under that driver name, and if so appends a protocol version key.
 * The key is left out when the string already sets it or the TDSVER environment variable is
 * non-empty. DriverConnectionString joins both steps for the login.
 */
#include "CommonL/DriverProtocol.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "CommonL/ConnectionString.h"
#include "CommonL/ODBCDiagnostics.h"

namespace {

const char kVersionKey[] = "TDS_Version";
const char kVersion[] = "7.4";

bool IsFreeTdsLibrary(const std::string& path) {
  // Only the file name is tested, so "/usr/lib/libtdsodbc.so" matches and
  // "/opt/libtdsodbc/other.so" does not.
  size_t slash = path.rfind('/');
  return path.compare(slash == std::string::npos ? 0 : slash + 1, strlen("libtdsodbc"), "libtdsodbc") == 0;
}

// The attributes of a driver's entry come as "key=value" strings one after
// another, each ended by a NUL; the library the driver manager loads is
// "Driver64", where set, else "Driver".
std::string DriverLibrary(const SQLCHAR* attributes, size_t size) {
  std::string library;
  std::string library64;
  // An empty entry (two NULs in a row) or the buffer's end stops the walk; a later entry with the
  // same key replaces an earlier one.
  for (const char* entry = reinterpret_cast<const char*>(attributes);
       entry < reinterpret_cast<const char*>(attributes) + size && *entry; entry += strlen(entry) + 1) {
    if (strncasecmp(entry, "Driver=", 7) == 0) library = entry + 7;
    if (strncasecmp(entry, "Driver64=", 9) == 0) library64 = entry + 9;
  }
  return library64.empty() ? library : library64;
}

// The library of the driver registered under name; "" when none is.
std::string RegisteredLibrary(SQLHENV env, const std::string& name) {
  SQLCHAR description[512];
  std::vector<SQLCHAR> attributes(8192);
  SQLSMALLINT descriptionLength = 0, attributesLength = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  // One byte is held back so that the terminator set below always fits after whatever the driver
  // manager wrote.
  while (ODBCSucceeded(SQLDrivers(env, direction, description, sizeof description, &descriptionLength,
                                  attributes.data(), static_cast<SQLSMALLINT>(attributes.size() - 1),
                                  &attributesLength))) {
    direction = SQL_FETCH_NEXT;
    if (strcasecmp(reinterpret_cast<const char*>(description), name.c_str()) != 0) continue;
    attributes.back() = 0;
    return DriverLibrary(attributes.data(), attributes.size());
  }
  return "";
}

}  // namespace

bool NamesFreeTdsDriver(SQLHENV env, const char* connectionString) {
  std::string driver = ConnectionStringValue(connectionString, "DRIVER");
  if (driver.empty()) return false;
  // A slash means the value is a library path rather than a registered driver name.
  if (driver.find('/') != std::string::npos) return IsFreeTdsLibrary(driver);
  return IsFreeTdsLibrary(RegisteredLibrary(env, driver));
}

std::string WithProtocolVersion(const char* connectionString, bool freeTds, const char* tdsver) {
  std::string text = connectionString ? connectionString : "";
  if (!freeTds || (tdsver && *tdsver) || !ConnectionStringValue(text.c_str(), kVersionKey).empty()) return text;
  // "DRIVER=x;SERVER=y" becomes "DRIVER=x;SERVER=y;TDS_Version=7.4;".
  if (!text.empty() && text.back() != ';') text += ';';
  return text + kVersionKey + "=" + kVersion + ";";
}

std::string DriverConnectionString(SQLHENV env, const char* connectionString) {
  return WithProtocolVersion(connectionString, NamesFreeTdsDriver(env, connectionString), getenv("TDSVER"));
}
