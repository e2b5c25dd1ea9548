// Waits on kernel objects: any one of up to 1024 events and socket events, or
// a single mutex or semaphore handle.
//
// Results: WAIT_OBJECT_0 + the index of the signalled handle, WAIT_TIMEOUT
// (0xFFFFFFFE) or WAIT_FAILED (0xFFFFFFFF). INFINITE waits without end.
#pragma once

#include "CommonL/WinTypes.h"

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WSAWaitForMultipleEvents(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                               BOOL alertable);
