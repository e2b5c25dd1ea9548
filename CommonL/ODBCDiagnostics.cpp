#include "CommonL/ODBCDiagnostics.h"

#include <cstring>

#include "CommonL/Log.h"

namespace {

const char* BaseName(const char* path) {
  if (!path) return "";
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// FreeTDS's own numbers for a connection it lost: connection failed, read
// from the server failed, write to the server failed, unable to connect,
// unexpected EOF from the server.
const SQLINTEGER kLinkLostNatives[] = {20002, 20004, 20006, 20009, 20017};
// FreeTDS's number for "server connection timed out".
const SQLINTEGER kTimeoutNative = 20003;

bool IsLinkLostNative(SQLINTEGER native) {
  for (SQLINTEGER number : kLinkLostNatives)
    if (native == number) return true;
  return false;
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

std::string ODBCFailureState(SQLHANDLE handle, SQLSMALLINT handleType, bool* linkLost) {
  std::string first;
  bool timedOut = false;
  bool lost = false;
  bool cancelled = false;
  for (SQLSMALLINT record = 1; handle; ++record) {
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[8];
    SQLSMALLINT length = 0;
    SQLRETURN read = SQLGetDiagRec(handleType, handle, record, state, &native, message, sizeof(message), &length);
    if (read != SQL_SUCCESS && read != SQL_SUCCESS_WITH_INFO) break;
    std::string text(reinterpret_cast<char*>(state));
    if (first.empty()) first = text;
    timedOut |= text.compare(0, 3, "HYT") == 0 || native == kTimeoutNative;
    lost |= text.compare(0, 2, "08") == 0 || IsLinkLostNative(native);
    cancelled |= text == "HY008";
  }
  if (linkLost) *linkLost = lost;
  if (timedOut) return "HYT00";
  if (lost) return "08S01";
  if (cancelled) return "HY008";
  return first.empty() ? "HY000" : first;
}
