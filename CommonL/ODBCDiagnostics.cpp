#include "CommonL/ODBCDiagnostics.h"

#include <cstring>

#include "CommonL/Log.h"

namespace {

const char* BaseName(const char* path) {
  if (!path) return "";
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

int LogODBCDiagnostics(const char* file, int line, SQLRETURN result, const char* call, SQLHANDLE handle,
                       SQLSMALLINT handleType, const char* separator) {
  if (ODBCSucceeded(result) || result == SQL_NO_DATA) return 0;
  const char* name = BaseName(file);
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {0};
    SQLCHAR message[256] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN read = SQLGetDiagRec(handleType, handle, record, state, &native, message, sizeof(message), &length);
    if (!ODBCSucceeded(read)) {
      LOG_ERROR("(%s,%d) ODBC Error:%s%s\n", name, line, separator, call);
      break;
    }
    LOG_ERROR("(%s,%d) ODBC Error:%s%s %s:%ld:%ld:%s\n", name, line, separator, call,
              reinterpret_cast<char*>(state), static_cast<long>(record), static_cast<long>(native),
              reinterpret_cast<char*>(message));
    // A message cut to the buffer means the records are not worth reading on.
    if (read == SQL_SUCCESS_WITH_INFO) break;
  }
  return 1;
}
