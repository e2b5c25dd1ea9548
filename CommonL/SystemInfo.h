// Questions about the machine, the user and files, answered from Linux files
// and calls with the Win32 results.
#pragma once

#include "CommonL/CString.h"
#include "CommonL/WinTypes.h"

// The login name of the effective user; empty when the system has none.
CString GetCurrentUser();

// MemTotal of /proc/meminfo in kilobytes.
BOOL GetPhysicallyInstalledSystemMemory(unsigned long long* kilobytes);

// The host name from /etc/hostname (at most 30 bytes are read) without its
// trailing newline. *size is the room in buffer; on success it becomes the
// number of bytes read, when the room is short the room needed (last error
// 111). Other failures: last error 2 (no file) or 30 (empty).
BOOL GetComputerName(LPSTR buffer, DWORD* size);

// The host name of a dotted IPv4 address by reverse lookup; empty when the
// text is no such address or nothing is found.
CString ResolveClientName(LPCSTR address);

// A random GUID from the kernel; its 16 bytes in the order of the text form.
// 0 on success, 1 when no GUID could be read.
HRESULT CoCreateGuid(GUID* guid);

// The file without its first 14 bytes (the bitmap file header) in a new
// malloc() buffer stored in image. On a read error the buffer is freed and
// image set to NULL.
BOOL GetResourceImage(BYTE*& image, LPCSTR path);

// TRUE when the file can be opened for reading.
BOOL FileExists(LPCSTR path);
