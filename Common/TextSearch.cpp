#include "Common/TextSearch.h"

#include <climits>
#include <cstring>
#include <new>

#include "CommonL/Log.h"

namespace {

BYTE FoldAscii(BYTE ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<BYTE>(ch + ('a' - 'A')) : ch; }

bool HasAsciiLetter(const char* text) {
  for (; *text != '\0'; ++text) {
    BYTE folded = FoldAscii(static_cast<BYTE>(*text));
    if (folded >= 'a' && folded <= 'z') return true;
  }
  return false;
}

bool MatchesFolded(const BYTE* at, const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (FoldAscii(at[i]) != FoldAscii(static_cast<BYTE>(text[i]))) return false;
  }
  return true;
}

bool ValidBuffer(const BYTE* data, LONGLONG length, const char* text, LONGLONG start) {
  return data != nullptr && text != nullptr && length >= 1 && start >= 0;
}

}  // namespace

LONGLONG SearchStringPos(const BYTE* data, LONGLONG length, const char* text, LONGLONG start) {
  if (!ValidBuffer(data, length, text, start)) return -1;
  LONGLONG n = static_cast<LONGLONG>(strlen(text));
  if (n == 0) return start < length ? start : -1;
  if (n > length || start > length - n) return -1;
  if (!HasAsciiLetter(text)) {
    const void* found = memmem(data + start, static_cast<size_t>(length - start), text, static_cast<size_t>(n));
    return found ? static_cast<const BYTE*>(found) - data + n : -1;
  }
  for (LONGLONG p = start; p <= length - n; ++p) {
    if (MatchesFolded(data + p, text, static_cast<size_t>(n))) return p + n;
  }
  return -1;
}

LONGLONG ReverseSearchStringPos(const BYTE* data, LONGLONG length, const char* text, LONGLONG start) {
  if (!ValidBuffer(data, length, text, start)) return -1;
  LONGLONG n = static_cast<LONGLONG>(strlen(text));
  if (n > length) return -1;
  for (LONGLONG p = start < length - n ? start : length - n; p >= 0; --p) {
    if (MatchesFolded(data + p, text, static_cast<size_t>(n))) return p + n;
  }
  return -1;
}

CString ParserString(const BYTE* data, LONGLONG length, const char* key, const char* allowed) {
  if (allowed == nullptr) return CString();
  LONGLONG first = SearchStringPos(data, length, key, 0);
  if (first < 0 || first >= length) return CString();
  LONGLONG end = first;
  // strchr would also "find" the NUL that ends the allowed set.
  while (end < length && data[end] != 0 && strchr(allowed, data[end]) != nullptr) ++end;
  if (end - first > INT_MAX) {
    QUORL_IGNORED_ASSERT();  // longer than any string can hold
    return CString();
  }
  try {
    return CString(reinterpret_cast<const char*>(data + first), static_cast<int>(end - first));
  } catch (const std::bad_alloc&) {
    QUORL_IGNORED_ASSERT();
    return CString();
  }
}
