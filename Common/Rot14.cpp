#include "Common/Rot14.h"

#include <cstdio>
#include <cstring>

#include "CommonL/Log.h"

namespace {

const char kV2Prefix[] = "[V2]";
const int kFirstPrintable = 32;

// The decoders' rule for one stored code. Codes kRot14Shift + 32 to
// kRot14Shift + 127 give the printable characters; the other branch yields
// the characters 96 to 255, which is how the encoder carries bytes above 127.
char Unscramble(BYTE code) {
  BYTE shifted = static_cast<BYTE>(code - kRot14Shift);
  if (static_cast<signed char>(shifted) >= kFirstPrintable) return static_cast<char>(shifted);
  return static_cast<char>(code - kRot14Shift - kFirstPrintable);
}

// The stored code whose unscrambling gives ch back; false for the control
// characters, which no code yields.
bool Scramble(BYTE ch, BYTE& code) {
  if (ch < kFirstPrintable) return false;
  code = static_cast<BYTE>(ch < 128 ? ch + kRot14Shift : ch + kFirstPrintable + kRot14Shift);
  return true;
}

int HexDigitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// The value of a pair's leading hexadecimal digits, 0 when it has none.
BYTE ParsePair(const char* pair) {
  int high = HexDigitValue(pair[0]);
  if (high < 0) return 0;
  int low = HexDigitValue(pair[1]);
  return static_cast<BYTE>(low < 0 ? high : high * 16 + low);
}

}  // namespace

CString ROT14Encode(const char* text) {
  CString result(kV2Prefix);
  if (text == nullptr) return result;
  for (const char* p = text; *p != '\0'; ++p) {
    BYTE code;
    if (!Scramble(static_cast<BYTE>(*p), code)) {
      LOG_ERROR("ROT14Encode: character %d cannot be scrambled", static_cast<BYTE>(*p));
      return CString();
    }
    char pair[3];
    snprintf(pair, sizeof pair, "%02X", code);
    result += pair;
  }
  return result;
}

CString ROT14Decode(const char* text) {
  if (text == nullptr) return CString();
  size_t prefixLength = strlen(kV2Prefix);
  if (strncmp(text, kV2Prefix, prefixLength) == 0) return ROT14DecodeV2(text + prefixLength);
  return ROT14DecodeV1(text);
}

CString ROT14DecodeV1(const char* text) {
  CString result;
  if (text == nullptr) return result;
  for (const char* p = text; *p != '\0'; ++p) result += Unscramble(static_cast<BYTE>(*p));
  return result;
}

CString ROT14DecodeV2(const char* hex) {
  CString result;
  if (hex == nullptr) return result;
  // p[1] is read only after p[0] proved not to be the terminating NUL.
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2) result += Unscramble(ParsePair(p));
  return result;
}
