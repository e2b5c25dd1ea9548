#include "ExternalAnalytics/QuorlDatabase.h"

#include <cstring>

#include "Common/DvrRegistry.h"
#include "Common/SQLUtil.h"
#include "CommonL/ConnectionString.h"

namespace {
const char kSqlServerTcpKey[] = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\QUORL\\MSSQLServer\\SuperSocketNetLib\\Tcp";
const char kDefaultPort[] = "2025";
const int kDvrRootKey = 0;

CString AnalyticsDatabasePort() {
  CDvrRegistry registry(kDvrRootKey, 0, HKEY_LOCAL_MACHINE);
  registry.ChangeNode(kSqlServerTcpKey, nullptr, 0, KEY_READ);
  CString port = registry.ReadStringValue("TcpPort", kDefaultPort);
  if (port.IsEmpty()) return kDefaultPort;
  return SQLUtil::CheckedPort(std::string(port), "the registry value TcpPort", kDefaultPort).c_str();
}

CString AnalyticsDatabasePassword() {
  CDvrRegistry registry(kDvrRootKey);
  return registry.ReadEncryptedStringValue("DBPasswordVA", SQLUtil::QUORL_CONF_SQL_DEFAULT_CREDENTIALS_QUORL_VA);
}
}  // namespace

QuorlDatabase::QuorlDatabase(long queryTimeoutSeconds) : m_database(0, 0) {
  m_database.SetQueryTimeout(queryTimeoutSeconds);
  // Logins are made here, with the port the registry gives now.
  m_database.SetAutoReconnect(0);
}

QuorlDatabase::~QuorlDatabase() { Disconnect(); }

// The connection goes through the ODBC driver that the recorder's other
// connection strings name, so it carries the same login, port and database as
// an OLE DB provider string would, in ODBC's attribute form.
CString QuorlDatabase::GetQuorlDatabaseConnectionString() {
  CString port = AnalyticsDatabasePort();
  CString password = QuoteODBCValue(AnalyticsDatabasePassword());
  CString text;
  text.Format(SQLUtil::DB_CONN_QUORL_VA, static_cast<const char*>(port), static_cast<const char*>(password));
  return text;
}

int QuorlDatabase::Connect(HANDLE cancelEvent) {
  Disconnect();
  m_database.SetConnectionString(GetQuorlDatabaseConnectionString());
  return m_database.ConnectCancellable(cancelEvent);
}

void QuorlDatabase::Disconnect() { m_database.Disconnect(); }

std::shared_ptr<CODBCRecordSet> QuorlDatabase::Execute(const CString& sql, HANDLE cancelEvent) {
  if (!m_database.GetConnected()) Connect(cancelEvent);
  // Without a connection the statement fails as one that reached no server,
  // not with what the statement before it said.
  return m_database.Execute(sql, cancelEvent ? CDatabase::EXECUTE_ASYNC : 0, cancelEvent);
}

bool QuorlDatabase::LastStatementTimedOut() const {
  const char* state = m_database.GetLastErrorNum();
  return state && strncmp(state, "HYT", 3) == 0;
}

bool QuorlDatabase::LastStatementUnanswered() const {
  const char* state = m_database.GetLastErrorNum();
  return LastStatementTimedOut() || (state && strncmp(state, "08", 2) == 0);
}
