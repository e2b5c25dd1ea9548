// Hexadecimal text to bytes, in the strict form the encrypted settings use.
#pragma once

#include "CommonL/WinTypes.h"

// Decodes pairs of "0"-"9"/"A"-"F" (any other character counts as 0; an odd
// last digit is ignored), ADDING each byte to what out already holds, so out
// must be zero-filled and hold strlen(hex) / 2 bytes. Returns the byte count.
long Hex2Data(const char* hex, BYTE* out);
