// The ODBC connection strings of the recorder's five SQL Server databases,
// built anew from the configuration files on every call.
#pragma once

#include "CommonL/CString.h"

class QuorlSQL {
 public:
  static CString GetSQLPort();
  // The template (see SQLUtil::DB_CONN_*) filled with the port and the
  // password; the password goes in as an ODBC braced value, so no character
  // of it can end the attribute. At most 1023 characters.
  static CString GetConnectionString(const char* connectionTemplate, const char* password);
  // The int arguments are not used.
  static CString GetQuorlDVRConnectionString(int);
  static CString GetQuorlPOSConnectionString(int);
  static CString GetQuorlAuditConnectionString(int);
  static CString GetQuorlVAConnectionString(int);
  static CString GetQuorlSettingsConnectionString(int);

 private:
  static CString RoleConnectionString(const char* database, const char* connectionTemplate);
};
