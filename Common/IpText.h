// IPv4 addresses between dotted text and a host-order number.
#pragma once

#include "CommonL/CString.h"
#include "CommonL/WinTypes.h"

// Parts in any base strtoul accepts (so "010" is octal 8); empty parts are
// skipped; value = value * 256 + part, modulo 2^32.
DWORD IPString2Uint(const char* text);
// "a.b.c.d", most significant byte first.
CString IPUint2String(DWORD address);
