// Win32 file and directory operations by name, free-space queries and the
// string and wildcard checks that go with them.
#pragma once

#include "CommonL/WinTypes.h"
#include "CommonL/FindFile.h"

#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// 16 for a directory, 128 for a regular file, 0 for anything else (links
// followed); INVALID_FILE_ATTRIBUTES with last error 2 when it cannot be read.
DWORD GetFileAttributes(LPCSTR path);
BOOL SetFileAttributes(LPCSTR path, DWORD attributes);
// Also removes an empty directory.
BOOL DeleteFile(LPCSTR path);
BOOL MoveFile(LPCSTR from, LPCSTR to);
BOOL CopyFile(LPCSTR source, LPCSTR target, BOOL failIfExists);
BOOL CreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);
BOOL RemoveDirectory(LPCSTR path);
UINT GetSystemDirectory(LPSTR buffer, UINT size);
// NULL directory: the recorder's installation folder.
BOOL GetDiskFreeSpaceEx(LPCSTR directory, PULARGE_INTEGER freeBytesForCaller, PULARGE_INTEGER totalBytes,
                        PULARGE_INTEGER totalFreeBytes);

// TRUE for NULL or when no NUL ends the text within maxLength characters.
BOOL IsBadStringPtr(LPCSTR text, UINT_PTR maxLength);
// Whole-name match; "*" any run (none included), "?" any one character.
BOOL WildCardMatch(LPCSTR name, LPCSTR pattern);
