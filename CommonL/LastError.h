// Per-thread error codes: the Win32 code behind GetLastError and the WinSock
// code behind WSAGetLastError.
#pragma once

#include "CommonL/WinTypes.h"

DWORD GetLastError();
void SetLastError(DWORD code);

// The system errno of the calling thread when it is non-zero, else the code
// WSASetLastError stored: callers see Linux errno values (they test 11 and 115)
// as well as WinSock codes.
int WSAGetLastError();
void WSASetLastError(int code);
