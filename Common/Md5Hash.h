// MD5 (RFC 1321) in the forms the code base passes around: four state words,
// sixteen bytes, 32 upper-case hexadecimal digits, or one word.
#pragma once

#include "CommonL/CString.h"
#include "CommonL/WinTypes.h"

// digest receives the state words A, B, C, D.
void HashBuffer(const BYTE* data, DWORD length, DWORD digest[4]);
// The four words as the standard 16-byte digest, each word least significant byte first.
void MD5_Encode(const DWORD digest[4], BYTE out[16]);

void HashPassword(const char* text, DWORD digest[4]);
CString HashPassword(const char* text);
// HTTP Digest authentication hashes with the same form.
CString HashHTTP(const char* text);
// The first state word of the digest of the decimal text of n's low 32 bits.
DWORD HashNumber(long n);
