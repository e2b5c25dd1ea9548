#include "Common/StringUtil.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

CString EncodeSQLString(const char* text) {
  CString encoded(text);
  encoded.Replace("'", "''");
  return encoded;
}

int StringToBool(const char* text) {
  if (text == nullptr) return 0;
  return strtol(text, nullptr, 10) != 0 || strcasecmp(text, "true") == 0;
}

int case_insensitive_strcmp(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 1;
  if (a == b) return 0;
  for (;; ++a, ++b) {
    int ca = tolower(static_cast<unsigned char>(*a));
    int cb = tolower(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

CString OLE2CString(const char* text) { return CString(text); }

void OLE2CString(char* text, CString& target) { target = text; }

char* CString2OLE(CString& text) { return text.AllocSysString(); }

CString UTF8Conversion(CString text) { return text; }

CString IntToCString(int value, int) {
  CString text;
  text.Format("%d", value);
  return text;
}

CString Int64ToCString(LONGLONG value, int) {
  CString text;
  text.Format("%lld", static_cast<long long>(value));
  return text;
}

CString DblToCString(double value) {
  CString text;
  text.Format("%.20g", value);
  return text;
}

LONGLONG HexToLong(CString text) {
  text.MakeLower();
  // Unsigned, so that overlong input wraps instead of overflowing.
  ULONGLONG value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') {
      digit = *p - '0';
    } else if (*p >= 'a' && *p <= 'f') {
      digit = *p - 'a' + 10;
    } else {
      break;
    }
    value = value * 16 + static_cast<ULONGLONG>(digit);
  }
  return static_cast<LONGLONG>(value);
}

void ReplaceChar(char* text, char from, char to) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text) {
    if (*text == from) *text = to;
  }
}

bool IsHttpTokenChar(char ch) {
  return isalnum(static_cast<unsigned char>(ch)) || (ch && strchr("!#$%&'*+-.^_`|~", ch));
}

bool HasControlCharacter(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p < 0x20 || *p == 0x7f) return true;
  return false;
}

bool IsSafeUrl(const char* url) { return url && *url && !HasControlCharacter(url) && !strchr(url, ' '); }
