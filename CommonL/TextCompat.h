// The C-library text calls of the Windows runtime and shell that the code base
// uses, on Linux.
#pragma once

#include <cstddef>

#include "CommonL/WinTypes.h"

int StrCmpNI(LPCSTR a, LPCSTR b, int n);

// Compares n bytes with A-Z folded to lower case; at the first difference the
// result is the difference of the two unfolded bytes (as unsigned bytes).
int memicmp(const void* a, const void* b, size_t n);
int _memicmp(const void* a, const void* b, size_t n);

double _ttof(LPCSTR text);

// FALSE when the text reads as 0 without beginning with the digit 0 (so
// "12abc" is numeric and "-0" is not); dot, when given, tells whether the text
// holds a ".".
BOOL IsNumeric(LPCSTR text, int* dot);
