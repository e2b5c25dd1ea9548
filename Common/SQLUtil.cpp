#include "Common/SQLUtil.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "Common/ConfigFile.h"
#include "Common/RsaDecrypt.h"
#include "Common/Tool.h"
#include "CommonL/Log.h"
#include "CommonL/LogRateLimit.h"

namespace {

struct Login {
  const char* database;
  const char* key;
  const char* defaultPassword;
};

const Login kLogins[] = {
    {SQLUtil::DB_NAME_QUORL_DVR, SQLUtil::QUORL_CONF_SQL_CREDENTIALS_QUORL_DVR,
     SQLUtil::QUORL_CONF_SQL_DEFAULT_CREDENTIALS_QUORL_DVR},
    {SQLUtil::DB_NAME_QUORL_POS, SQLUtil::QUORL_CONF_SQL_CREDENTIALS_QUORL_POS,
     SQLUtil::QUORL_CONF_SQL_DEFAULT_CREDENTIALS_QUORL_POS},
    {SQLUtil::DB_NAME_QUORL_AUDIT, SQLUtil::QUORL_CONF_SQL_CREDENTIALS_QUORL_AUDIT,
     SQLUtil::QUORL_CONF_SQL_DEFAULT_CREDENTIALS_QUORL_AUDIT},
    {SQLUtil::DB_NAME_QUORL_VA, SQLUtil::QUORL_CONF_SQL_CREDENTIALS_QUORL_VA,
     SQLUtil::QUORL_CONF_SQL_DEFAULT_CREDENTIALS_QUORL_VA},
    {SQLUtil::DB_NAME_QUORL_SETTINGS, SQLUtil::QUORL_CONF_SQL_CREDENTIALS_QUORL_SETTINGS,
     SQLUtil::QUORL_CONF_SQL_DEFAULT_CREDENTIALS_QUORL_SETTINGS},
};

// A configuration file that cannot be read fails every client's connection
// attempts at once (all of them out of descriptors, say): one line a period
// tells of each failure, with the count held back meanwhile.
constexpr ULONGLONG kReadFailureReportMs = 60 * 1000;

void ReportReadFailure(LogRateLimit& limit, const std::exception& e, const char* advice = "") {
  unsigned long heldBack = 0;
  if (limit.Allow(&heldBack)) LOG_ERROR("%s%s\n%s", e.what(), LogRateLimit::HeldBackNote(heldBack).c_str(), advice);
}

// The advice is for a file that is missing or refused: when the system named
// another cause (a process out of descriptors, an I/O error), chmod mends
// nothing and the cause in the text says what to do.
const char* MssqlConfAdvice(const std::exception& e) {
  const auto* unreadable = dynamic_cast<const ConfigFileUnreadable*>(&e);
  if (unreadable && unreadable->Error() != EACCES && unreadable->Error() != EPERM && unreadable->Error() != ENOENT)
    return "";
  return "Please use 'sudo chmod -R a+rx /var/opt/mssql' to correct the permission";
}

std::string ReadOne(const std::string& path, const char* key, const char* defaultValue) {
  return ReadFromConfigFile(path, {{key, defaultValue}}).at(0);
}

void TrimTrailingNulAndSpace(std::string& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\0' || strchr(" \t\r\n\v\f", text[end - 1]))) --end;
  text.resize(end);
}

}  // namespace

// The port goes into a connection string: only a TCP port number may.
std::string SQLUtil::CheckedPort(const std::string& port, const std::string& source, const char* fallback) {
  bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (digits && std::stoul(port) >= 1 && std::stoul(port) <= 65535) return port;
  LOG_ERROR("Invalid SQL Server port \"%s\" in %s; using %s", port.c_str(), source.c_str(), fallback);
  return fallback;
}

std::string SQLUtil::GetSQLPort() {
  try {
    return CheckedPort(ReadOne(MSSQL_CONF_FILE_PATH, MSSQL_CONF_PORT_KEY, MSSQL_DEFAULT_PORT), MSSQL_CONF_FILE_PATH,
                       MSSQL_DEFAULT_PORT);
  } catch (const std::exception& e) {
    static LogRateLimit limit(kReadFailureReportMs);
    ReportReadFailure(limit, e, MssqlConfAdvice(e));
  }
  std::string configFile = Tool::GetConfigFullName();
  try {
    return CheckedPort(ReadOne(configFile, QUORL_CONF_SQL_PORT_KEY, MSSQL_DEFAULT_PORT), configFile, MSSQL_DEFAULT_PORT);
  } catch (const std::exception& e) {
    static LogRateLimit limit(kReadFailureReportMs);
    ReportReadFailure(limit, e);
  }
  return MSSQL_DEFAULT_PORT;
}

bool SQLUtil::GetSQLDBCredentials(const std::string& database, std::string& password) {
  for (const Login& login : kLogins) {
    if (database != login.database) continue;
    try {
      password = ReadOne(Tool::GetConfigFullName(), login.key, login.defaultPassword);
    } catch (const std::exception& e) {
      static LogRateLimit limit(kReadFailureReportMs);
      ReportReadFailure(limit, e);
      password = login.defaultPassword;
    }
    return true;
  }
  return false;
}

bool SQLUtil::GetSQLCredentials(std::string& credentials) {
  std::string privateKey = QUORL_CONF_SQL_DEFAULT_PRIVATE_KEY;
  std::string encrypted = QUORL_CONF_SQL_DEFAULT_CREDENTIALS;
  try {
    std::vector<std::string> values =
        ReadFromConfigFile(Tool::GetConfigFullName(), {{QUORL_CONF_SQL_ENCRYPTED_PRIVATE_KEY_KEY, privateKey},
                                                       {QUORL_CONF_SQL_ENCRYPTED_CREDENTIALS_KEY, encrypted}});
    privateKey = values.at(0);
    encrypted = values.at(1);
  } catch (const std::exception& e) {
    static LogRateLimit limit(kReadFailureReportMs);
    ReportReadFailure(limit, e);
  }
  if (privateKey.empty()) {
    LOG_ERROR("No SQL credentials: %s holds no %s", Tool::GetConfigFullName().c_str(),
              QUORL_CONF_SQL_ENCRYPTED_PRIVATE_KEY_KEY);
    return false;
  }
  std::string text;
  if (!Decrypt(openssl_evp_decode(privateKey), openssl_evp_decode(encrypted), text)) {
    LOG_ERROR("The SQL credentials of %s do not decrypt", Tool::GetConfigFullName().c_str());
    return false;
  }
  TrimTrailingNulAndSpace(text);
  credentials = std::move(text);
  return true;
}
