// Small string and number conversions of the common library.
#pragma once

#include "CommonL/CString.h"
#include "CommonL/WinTypes.h"

// The text as the inside of an SQL string literal: every "'" doubled.
CString EncodeSQLString(const char* text);
// 1 for a non-zero leading decimal number or "true" in any case, else 0.
int StringToBool(const char* text);
// 1 when either is null, else the difference of the first differing
// lower-cased characters (0 when equal).
int case_insensitive_strcmp(const char* a, const char* b);

CString OLE2CString(const char* text);
void OLE2CString(char* text, CString& target);
// A heap copy for the receiver to free().
char* CString2OLE(CString& text);
// Texts are already UTF-8 on this platform.
CString UTF8Conversion(CString text);

CString IntToCString(int value, int unused = 0);
CString Int64ToCString(LONGLONG value, int unused = 0);
CString DblToCString(double value);

// Leading hexadecimal digits, either case, no "0x" prefix; wraps past 64 bits.
LONGLONG HexToLong(CString text);
void ReplaceChar(char* text, char from, char to);

// A character of an HTTP or RTSP token (RFC 7230 tchar): method names,
// header names, authentication schemes.
bool IsHttpTokenChar(char ch);

// Whether the text holds a byte below 0x20 or DEL: copied into a request
// line or header it could end that line and start another.
bool HasControlCharacter(const char* text);
// Whether a URL taken from a device can stand in a request line: not empty,
// no control character and no space.
bool IsSafeUrl(const char* url);
