// The byte form of "hex:" and "hex(7):" registry values: two lower-case
// hexadecimal digits per byte, separated by commas ("01,ab,ff").
#pragma once

#include "CommonL/CString.h"

// Every byte of bytes (NULs included); an empty input gives an empty text.
void EncodeCommaDelimitedHexString(CString& text, const CString& bytes);
// The low byte of each piece read as hexadecimal. Empty pieces between commas
// are skipped; a piece that is no number, and a trailing comma, add a zero byte.
void DecodeCommaDelimitedHexString(CString& bytes, const CString& text);
