#include "Common/HexData.h"

#include <cstring>

namespace {

// Upper-case digits only: the writers of this form never emit lower case.
BYTE StrictHexValue(char ch) {
  if (ch >= '0' && ch <= '9') return static_cast<BYTE>(ch - '0');
  if (ch >= 'A' && ch <= 'F') return static_cast<BYTE>(ch - 'A' + 10);
  return 0;
}

}  // namespace

long Hex2Data(const char* hex, BYTE* out) {
  if (hex == nullptr) return 0;
  size_t count = strlen(hex) / 2;
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<BYTE>(out[i] + StrictHexValue(hex[2 * i]) * 16 + StrictHexValue(hex[2 * i + 1]));
  }
  return static_cast<long>(count);
}
