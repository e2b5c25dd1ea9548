// Win32 semaphores over unnamed POSIX semaphores; waited on alone only.
#pragma once

#include "CommonL/WinTypes.h"

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
DWORD WaitForSemaphore(HANDLE semaphore, DWORD milliseconds);
