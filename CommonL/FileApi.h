// Win32 file handles over POSIX descriptors: CreateFile and the calls that
// read, write, seek and size an open file. Failures come back as Win32 results
// with the reason in GetLastError.
#pragma once

#include "CommonL/WinTypes.h"

// Access bits (this layer's own values).
#define GENERIC_READ 1u
#define GENERIC_WRITE 2u
#define FILE_APPEND_DATA 8u

// Dispositions. None of them empties an existing file.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

// Reads of a handle made with this flag (CREATE_NEW only) are assembled
// across calls until the requested size has arrived.
#define FILE_FLAG_OVERLAPPED 0x40000000u

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

// Only its presence matters: overlapped reads keep their progress in the handle.
typedef struct _OVERLAPPED {
  UINT_PTR Internal;
  UINT_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

HANDLE CreateFile(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                  DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD bytesRead, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
// With distanceHigh the move is 64-bit and the new position's high half is
// written back; without it the new position must fit in 32 bits.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
// Creation and last write both give the modification time, in whole seconds.
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh);
BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh);

// Sets the last error to code, then refines it from errno (access denied,
// negative or invalid seeks); with log set, each case is logged.
void SetWinErrorFromPosix(DWORD code, BOOL log);
