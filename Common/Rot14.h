// The scrambler that keeps IP-camera passwords in the registry out of plain
// sight: "[V2]" followed by two hexadecimal digits per character. It hides,
// it does not protect.
#pragma once

#include "CommonL/CString.h"

// The shift of every stored code; the encoder and both decoders share it.
constexpr int kRot14Shift = 14;
static_assert(kRot14Shift > 0 && kRot14Shift + 127 < 256, "codes must stay within a byte");

// Carries the characters 32 to 255; a text holding a control character
// cannot be stored and gives an empty result (logged).
CString ROT14Encode(const char* text);
// "[V2]" texts through ROT14DecodeV2, anything else through ROT14DecodeV1.
CString ROT14Decode(const char* text);
// Legacy form: one stored code per byte.
CString ROT14DecodeV1(const char* text);
// Hexadecimal pairs without the "[V2]" prefix; a dangling last digit is ignored.
CString ROT14DecodeV2(const char* hex);
