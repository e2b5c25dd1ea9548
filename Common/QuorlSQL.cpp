/*
 * Builds ODBC connection strings by filling each database's template with the SQL port and that
 * database's password. Both are read anew on every call.
 */
#include "Common/QuorlSQL.h"

#include <cstdio>
#include <string>

#include "Common/SQLUtil.h"
#include "CommonL/ConnectionString.h"

namespace {
const size_t kConnectionStringBuffer = 1024;
}

CString QuorlSQL::GetSQLPort() { return CString(SQLUtil::GetSQLPort().c_str()); }

CString QuorlSQL::GetConnectionString(const char* connectionTemplate, const char* password) {
  char buffer[kConnectionStringBuffer];
  std::string port = SQLUtil::GetSQLPort();
  CString quoted = QuoteODBCValue(password);
  // The template's first two %s take the port and then the braced password. snprintf cuts a longer
  // result to 1023 characters, and a formatting error gives an empty string.
  int length = snprintf(buffer, sizeof(buffer), connectionTemplate, port.c_str(), static_cast<const char*>(quoted));
  return length < 0 ? CString() : CString(buffer);
}

CString QuorlSQL::RoleConnectionString(const char* database, const char* connectionTemplate) {
  std::string password;
  // The password is whatever SQLUtil's credentials give for the named database.
  SQLUtil::GetSQLDBCredentials(database, password);
  return GetConnectionString(connectionTemplate, password.c_str());
}

CString QuorlSQL::GetQuorlDVRConnectionString(int) {
  // Each of the five getters pairs one database name with its template.
  return RoleConnectionString(SQLUtil::DB_NAME_QUORL_DVR, SQLUtil::DB_CONN_QUORL_DVR);
}

CString QuorlSQL::GetQuorlPOSConnectionString(int) {
  return RoleConnectionString(SQLUtil::DB_NAME_QUORL_POS, SQLUtil::DB_CONN_QUORL_POS);
}

CString QuorlSQL::GetQuorlAuditConnectionString(int) {
  return RoleConnectionString(SQLUtil::DB_NAME_QUORL_AUDIT, SQLUtil::DB_CONN_QUORL_AUDIT);
}

CString QuorlSQL::GetQuorlVAConnectionString(int) {
  return RoleConnectionString(SQLUtil::DB_NAME_QUORL_VA, SQLUtil::DB_CONN_QUORL_VA);
}

CString QuorlSQL::GetQuorlSettingsConnectionString(int) {
  return RoleConnectionString(SQLUtil::DB_NAME_QUORL_SETTINGS, SQLUtil::DB_CONN_QUORL_SETTINGS);
}
