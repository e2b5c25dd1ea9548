// Win32 searches over glob: FindFirstFile, FindNextFile and FindClose fill this
// layer's WIN32_FIND_DATA. A search handle is freed only by FindClose.
#pragma once

#include "CommonL/WinTypes.h"

#define FIND_DATA_NAME_SIZE 4096

#define FILE_ATTRIBUTE_READONLY 0x01u
#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_NORMAL 0x80u

typedef struct _WIN32_FIND_DATA {
  DWORD dwFileAttributes;  // 16 directory, 128 regular file, 0 other; +1 read-only (CFileFind)
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  char cFileName[FIND_DATA_NAME_SIZE];  // without its directory
} WIN32_FIND_DATA, *PWIN32_FIND_DATA, *LPWIN32_FIND_DATA;

// Leaves the last error unchanged; NULL when nothing matches or the first
// match cannot be examined.
HANDLE FindFirstFile(LPCSTR pattern, LPWIN32_FIND_DATA findData);
// FALSE with last error 18 past the last match.
BOOL FindNextFile(HANDLE search, LPWIN32_FIND_DATA findData);
BOOL FindClose(HANDLE search);
