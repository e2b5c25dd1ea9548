// Where the recorder's SQL Server databases are and how their logins sign in:
// the server's TCP port from SQL Server's own configuration file (or the
// recorder's), and each login's password from the recorder's configuration
// file with a built-in default. Every call reads the files again; a file that
// cannot be read is reported once a minute, with why and how often.
#pragma once

#include <string>

class SQLUtil {
 public:
  static constexpr const char* DB_NAME_QUORL_DVR = "QUORL-DVR";
  static constexpr const char* DB_NAME_QUORL_POS = "QUORL-POS";
  static constexpr const char* DB_NAME_QUORL_AUDIT = "QUORL-AUDIT";
  static constexpr const char* DB_NAME_QUORL_VA = "QUORL-VA";
  static constexpr const char* DB_NAME_QUORL_SETTINGS = "QUORL-SETTINGS";

  // config.ini keys of the login passwords, and the passwords without them.
  static constexpr const char* QUORL_CONF_SQL_CREDENTIALS_QUORL_DVR = "sql.quorl_dvr_creds";
  static constexpr const char* QUORL_CONF_SQL_CREDENTIALS_QUORL_POS = "sql.quorl_pos_creds";
  static constexpr const char* QUORL_CONF_SQL_CREDENTIALS_QUORL_AUDIT = "sql.quorl_audit_creds";
  static constexpr const char* QUORL_CONF_SQL_CREDENTIALS_QUORL_VA = "sql.quorl_va_creds";
  static constexpr const char* QUORL_CONF_SQL_CREDENTIALS_QUORL_SETTINGS = "sql.quorl_settings_creds";
  static constexpr const char* QUORL_CONF_SQL_DEFAULT_CREDENTIALS_QUORL_DVR = "h72w4#qd@n";
  static constexpr const char* QUORL_CONF_SQL_DEFAULT_CREDENTIALS_QUORL_POS = "48k#ub913!";
  static constexpr const char* QUORL_CONF_SQL_DEFAULT_CREDENTIALS_QUORL_AUDIT = "r7@5kcwhz!";
  static constexpr const char* QUORL_CONF_SQL_DEFAULT_CREDENTIALS_QUORL_VA = "7%hwr83pjx";
  static constexpr const char* QUORL_CONF_SQL_DEFAULT_CREDENTIALS_QUORL_SETTINGS = "19m#ta524%";

  // Connection-string templates: the port, then the password (as an ODBC
  // braced value); DB_CONN_QUORL_BASE takes port, login, password, database.
  static constexpr const char* DB_CONN_QUORL_DVR =
      "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,%s;UID=quorl;PWD=%s;DATABASE=QUORL-DVR;";
  static constexpr const char* DB_CONN_QUORL_POS =
      "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,%s;UID=qpos;PWD=%s;DATABASE=QUORL-POS;";
  static constexpr const char* DB_CONN_QUORL_AUDIT =
      "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,%s;UID=audit;PWD=%s;DATABASE=QUORL-AUDIT;";
  static constexpr const char* DB_CONN_QUORL_VA =
      "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,%s;UID=va;PWD=%s;DATABASE=QUORL-VA;";
  static constexpr const char* DB_CONN_QUORL_SETTINGS =
      "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,%s;UID=settings;PWD=%s;DATABASE=QUORL-SETTINGS;";
  static constexpr const char* DB_CONN_QUORL_BASE =
      "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost,%s;UID=%s;PWD=%s;DATABASE=%s;";

  static constexpr const char* MSSQL_CONF_FILE_PATH = "/var/opt/mssql/mssql.conf";
  static constexpr const char* MSSQL_CONF_PORT_KEY = "network.tcpport";
  static constexpr const char* MSSQL_DEFAULT_PORT = "1433";
  static constexpr const char* QUORL_CONF_SQL_PORT_KEY = "sql.Port";
  static constexpr const char* QUORL_CONF_SQL_ENCRYPTED_PRIVATE_KEY_KEY = "sql.PrivateKey";
  static constexpr const char* QUORL_CONF_SQL_ENCRYPTED_CREDENTIALS_KEY = "sql.Credentials";
  // No private key ships with the library: it comes from config.ini or not at all.
  static constexpr const char* QUORL_CONF_SQL_DEFAULT_PRIVATE_KEY = "";
  static constexpr const char* QUORL_CONF_SQL_DEFAULT_CREDENTIALS =
      "Vt3kLq9ZpW2xHs7cYb4NmRf8JdGa6EuTo1KiXw5PzCy0Bn+hQe/Mg3Sv7Ar2Wj9Lk4Ux6Tp8Dq1Hf5Ny3Gc0Bm==";

  // The SQL Server port as decimal digits: mssql.conf's, else (when mssql.conf
  // cannot be read) config.ini's, else "1433".
  static std::string GetSQLPort();
  // port when it is a TCP port number (decimal digits, 1 to 65535); otherwise
  // logs that source held an invalid one and gives fallback.
  static std::string CheckedPort(const std::string& port, const std::string& source, const char* fallback);
  // The password of the login of database (exact name). False, with password
  // unchanged, for a database that is not one of the five.
  static bool GetSQLDBCredentials(const std::string& database, std::string& password);
  // The decrypted credentials text of config.ini; false without a private key
  // in config.ini or when the text does not decrypt.
  static bool GetSQLCredentials(std::string& credentials);
};
