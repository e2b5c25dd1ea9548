// The Win32 heap calls over the checked heap. There is one heap: the handle
// is ignored.
#pragma once

#include <cstddef>

#include "CommonL/WinTypes.h"

#define HEAP_ZERO_MEMORY 0x00000008

HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, size_t bytes);
// The resized block, or NULL when it cannot be resized; the block passed in
// then stays valid and unchanged, as on Win32. A NULL block is allocated anew.
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, size_t bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);
