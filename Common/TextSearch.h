// Marker search in received byte buffers (device replies and event streams).
// Indexes are 64-bit throughout; every bad argument gives -1 or "".
#pragma once

#include "CommonL/CString.h"
#include "CommonL/WinTypes.h"

// The index just after the first occurrence of text that begins at or after
// start, or -1. A text with letters matches regardless of ASCII case; one
// without letters matches byte for byte.
LONGLONG SearchStringPos(const BYTE* data, LONGLONG length, const char* text, LONGLONG start);

// The index just after the last occurrence of text (ASCII case-insensitive)
// that begins at or before start and lies wholly in the data, or -1.
LONGLONG ReverseSearchStringPos(const BYTE* data, LONGLONG length, const char* text, LONGLONG start);

// The run of allowed characters that directly follows the first key.
CString ParserString(const BYTE* data, LONGLONG length, const char* key, const char* allowed);
