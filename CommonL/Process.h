// Win32 process identity calls.
#pragma once

#include "CommonL/WinTypes.h"

DWORD GetCurrentProcessId();

// The real user's login name. With room for it (size above its length) copies
// it with its NUL, sets *size to length + 1 and returns TRUE; otherwise, or
// when the user is unknown, writes nothing and returns FALSE.
BOOL GetUserName(LPSTR buffer, LPDWORD size);

// There is no module path on Linux: logs and returns 0.
DWORD GetModuleFileName(HMODULE module, LPSTR fileName, DWORD size);
