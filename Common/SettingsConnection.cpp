#include "Common/SettingsConnection.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "Common/DatabaseUtil.h"
#include "Common/QuorlSQL.h"
#include "CommonL/Database.h"
#include "CommonL/LibraryStatic.h"
#include "CommonL/Log.h"

namespace {

struct SettingsConnection {
  std::mutex lock;
  std::unique_ptr<CDatabase> database;
};

SettingsConnection& Shared() {
  static LibraryStatic<SettingsConnection> connection;
  return connection.Get();
}

int RunKeyValue(CDatabase& database, const char* sql, CString* keyValue) {
  CODBCRecordSet::Ptr rs = database.Execute(sql, 0, nullptr);
  if (!CDatabase::IsRSOpen(rs)) return 0;
  if (keyValue) *keyValue = GetFieldString("key_value", rs);
  return 1;
}

}  // namespace

int ExecuteKeyValue(CDatabase& database, const char* sql, CString* keyValue) {
  if (RunKeyValue(database, sql, keyValue)) return 1;
  // A settings server that restarted has ended the connection; the failed
  // statement closed it, and a new login serves the statement. The registry's
  // statements read, set or delete values, so running one again is harmless.
  const char* state = database.GetLastErrorNum();
  if (!state || strcmp(state, "08S01") != 0) return 0;
  return RunKeyValue(database, sql, keyValue);
}

int ExecuteSQL(const char* sql, CString* keyValue) {
  SettingsConnection& shared = Shared();
  std::lock_guard<std::mutex> hold(shared.lock);
  if (!shared.database) {
    try {
      shared.database = std::make_unique<CDatabase>(QuorlSQL::GetQuorlSettingsConnectionString(0), 0, 0);
    } catch (const std::exception& error) {
      LOG_ERROR("Settings database connection could not be made: %s", error.what());
      return 0;
    }
  }
  return ExecuteKeyValue(*shared.database, sql, keyValue);
}
