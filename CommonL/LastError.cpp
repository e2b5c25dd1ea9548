/*
 * Both codes are thread_local, so each thread reads only what it set itself. WSAGetLastError gives
 * errno precedence.
 */
#include "CommonL/LastError.h"

#include <cerrno>

namespace {
thread_local DWORD _last_error = 0;
thread_local int g_quorl_errno = 0;
}  // namespace

DWORD GetLastError() { return _last_error; }
void SetLastError(DWORD code) { _last_error = code; }

int WSAGetLastError() { return errno != 0 ? errno : g_quorl_errno; }
void WSASetLastError(int code) { g_quorl_errno = code; }
