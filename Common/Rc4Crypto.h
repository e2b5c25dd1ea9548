// RC4 over hexadecimal input text. Kept for the interface only: the settings
// encryption uses the crypto library's plain RC4, not this variant.
#pragma once

#include "CommonL/CString.h"

// The data's bytes (Hex2Data) XORed with the key's RC4 stream, except that a
// byte equal to its stream byte passes unchanged. The result reads as text, so
// it ends at the first zero byte. An empty key gives an empty result.
CString RC4Crypto(CString data, CString key);
