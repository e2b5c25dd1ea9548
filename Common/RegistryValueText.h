// Registry values are stored as typed text: "dword:" and a decimal number,
// "string:" and the text, "hex:" (binary) or "hex(7):" (multi-string) and the
// comma-separated bytes.
#pragma once

#include "CommonL/CString.h"
#include "CommonL/WinTypes.h"

constexpr const char kRegPrefixDword[] = "dword:";
constexpr const char kRegPrefixString[] = "string:";
constexpr const char kRegPrefixHex[] = "hex:";
constexpr const char kRegPrefixMultiString[] = "hex(7):";

enum class RegValueForm { Binary, String, MultiString, Dword, Unknown };

// The form the text's prefix names; rest receives the text after the prefix.
RegValueForm SplitRegistryValue(const CString& text, CString& rest);

// An optional "-" and decimal digits (strtol's reading, kept to 32 bits: the
// cache holds numbers of 2^31 and more as negative ones). False for any
// other text, value unchanged.
bool ParseRegistryNumber(const char* digits, DWORD& value);
