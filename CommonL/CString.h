// The text type of the code base: a reference-counted, copy-on-write,
// NUL-terminated single-byte string. Copies share one buffer, so passing and
// returning strings by value costs a pointer copy and an atomic increment.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "CommonL/WinTypes.h"

// The header directly in front of every buffer's characters.
struct CStringData {
  int32_t nRefs;         // sharers; -1 for a locked buffer and the shared empty string
  int32_t nDataLength;   // characters, without the NUL
  int32_t nAllocLength;  // capacity in characters, without the NUL
  char* data() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(CStringData) == 12, "the header is three 32-bit fields");

// The shared empty string: a static header {-1, 0, 0} and its NUL.
struct CStringInitData {
  CStringData header;
  char terminator[4];
};
extern CStringInitData _afxInitData;
extern CStringData* const _afxDataNil;
extern const char* const _afxPchNil;
extern const char afxChNil[];

class CFixedAlloc;
template <class T>
class LibraryStatic;
extern LibraryStatic<CFixedAlloc> _afxAlloc64;
extern LibraryStatic<CFixedAlloc> _afxAlloc128;
extern LibraryStatic<CFixedAlloc> _afxAlloc256;
extern LibraryStatic<CFixedAlloc> _afxAlloc512;

class CString {
 public:
  CString();
  CString(const CString& other);
  CString(const char* text);
  CString(const char* data, int n);  // n bytes, NULs included
  CString(char ch, int n);
  ~CString();

  const CString& operator=(const CString& other);
  const CString& operator=(const char* text);
  const CString& operator=(char ch);

  const CString& operator+=(const CString& text);
  const CString& operator+=(const char* text);
  const CString& operator+=(char ch);
  friend CString operator+(const CString& a, const CString& b);
  friend CString operator+(const CString& a, const char* b);
  friend CString operator+(const char* a, const CString& b);
  friend CString operator+(const CString& a, char b);
  friend CString operator+(char a, const CString& b);

  int GetLength() const { return GetData()->nDataLength; }
  bool IsEmpty() const { return GetData()->nDataLength == 0; }
  void Empty();
  // Outside 0..length the result is NUL and the call is logged.
  char GetAt(int i) const;
  char operator[](int i) const { return GetAt(i); }
  // An index outside the string changes nothing and is logged.
  void SetAt(int i, char ch);
  operator LPCTSTR() const { return m_pchData; }

  // strcmp and strcasecmp order; a null text compares as "".
  int Compare(const char* text) const;
  int CompareNoCase(const char* text) const;

  int Find(char ch) const;
  int Find(char ch, int start) const;
  int Find(const char* sub) const;
  int Find(const char* sub, int start) const;
  int ReverseFind(char ch) const;
  int FindOneOf(const char* set) const;

  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Left(int n) const;
  CString Right(int n) const;
  CString SpanIncluding(const char* set) const;
  CString SpanExcluding(const char* set) const;

  void MakeUpper();
  void MakeLower();
  void MakeReverse();
  int Replace(char oldCh, char newCh);
  int Replace(const char* oldText, const char* newText);
  int Remove(char ch);
  int Insert(int i, char ch);
  int Insert(int i, const char* text);
  int Delete(int i, int count = 1);  // returns the length before the call
  void TrimLeft();
  void TrimLeft(char ch);
  void TrimLeft(const char* set);
  void TrimRight();
  void TrimRight(char ch);
  void TrimRight(const char* set);

  void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* fmt, va_list args);

  char* GetBuffer(int n);
  void ReleaseBuffer(int n = -1);
  char* GetBufferSetLength(int n);
  void FreeExtra();
  char* LockBuffer();
  void UnlockBuffer();
  // A strdup copy for the receiver to free().
  char* AllocSysString() const;

  CStringData* GetData() const { return reinterpret_cast<CStringData*>(m_pchData) - 1; }

 protected:
  void Init() { m_pchData = const_cast<char*>(_afxPchNil); }
  void AllocBuffer(int n);
  static void FreeData(CStringData* data);
  void Release();
  static void Release(CStringData* data);
  void CopyBeforeWrite();
  void AllocBeforeWrite(int n);
  void AllocCopy(CString& dest, int count, int index, int extra) const;
  void AssignCopy(int n, const char* data);
  void ConcatCopy(int countA, const char* dataA, int countB, const char* dataB);
  void ConcatInPlace(int n, const char* data);

 private:
  bool IsNil() const { return m_pchData == _afxPchNil; }
  void SetLength(int n);
  void Reallocate(int n);
  void InsertChars(int i, const char* text, int n);
  void RemoveLeading(int n);
  void MapBytes(int (*map)(int));

  char* m_pchData;
};

const CString& AfxGetEmptyString();

bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, const char* b);
bool operator==(const char* a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, const char* b);
bool operator!=(const char* a, const CString& b);
bool operator<(const CString& a, const CString& b);
bool operator<(const CString& a, const char* b);
bool operator<(const char* a, const CString& b);
bool operator>(const CString& a, const CString& b);
bool operator>(const CString& a, const char* b);
bool operator>(const char* a, const CString& b);
bool operator<=(const CString& a, const CString& b);
bool operator<=(const CString& a, const char* b);
bool operator<=(const char* a, const CString& b);
bool operator>=(const CString& a, const CString& b);
bool operator>=(const CString& a, const char* b);
bool operator>=(const char* a, const CString& b);
