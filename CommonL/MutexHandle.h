// Win32 mutex handles over non-recursive pthread mutexes. A wait on one locks
// it; the owner releases it with ReleaseMutex before waiting on it again.
#pragma once

#include "CommonL/WinTypes.h"

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);
