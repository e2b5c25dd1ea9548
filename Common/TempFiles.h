// The recorder's temporary directory and the names of temporary files in it.
#pragma once

#include "CommonL/CString.h"
#include "CommonL/WinTypes.h"

// Writes "/opt/Pelmora/QUORL/tmp" (no trailing "/") into buffer, creating the
// directory when missing, and returns its length; 0 (logged) when the buffer
// is too small or the directory cannot be made.
int GetTempPath(DWORD size, char* buffer);

// Writes "<directory>/<prefix><unique>.$$$" into buffer (at most 4096 bytes)
// and returns the number used. With unique 0 the number is chosen and the
// file is created, empty and private, so that nobody else can take the name
// first; 0 when no such file could be created. A non-zero unique only names.
DWORD GetTempFileName(const char* directory, const char* prefix, DWORD unique, char* buffer);

// A new, empty, private file in the temporary directory: its name, or "".
CString CreateTempFile();
