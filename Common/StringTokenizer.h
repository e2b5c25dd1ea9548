// Splits a text at delimiter characters: HTTP replies, comma lists, CR LF
// separated lines and the directory remover's exclusion list.
#pragma once

#include "CommonL/CString.h"
#include "CommonL/WinTypes.h"

class CStringList;

class CStringTokenizer {
 public:
  // Null delimiters mean the white space characters space, TAB, CR, LF, FF
  // and VT. With returnDelimiters set, each delimiter is a token of its own.
  CStringTokenizer(const char* text, const char* delimiters = nullptr, int returnDelimiters = 0);
  virtual ~CStringTokenizer() = default;

  int HasMoreTokens();
  // Non-empty delimiters replace the current ones for this and later calls.
  // Returns "" when no token is left.
  CString NextToken(const char* delimiters = nullptr);
  // Tokens left from the current position; changes nothing.
  LONGLONG CountTokens();

  // Positions name the last consumed character (-1 before the first).
  LONGLONG SkipDelimiters(LONGLONG position);
  LONGLONG ScanToken(LONGLONG position);
  void SetMaxDelimChar();

  // Empties the list and appends the text's tokens in order. Empty tokens
  // only with keepEmpty; with unique, a token the list holds is not repeated.
  static void Explode(CStringList& list, const char* text, const char* delimiters, int keepEmpty, int unique);
  static CString Implode(CStringList& list, const char* separator);

 private:
  bool IsDelimiter(char ch) const;
  char CharAt(LONGLONG index) const { return static_cast<LPCTSTR>(m_str)[index]; }

  LONGLONG m_currentPosition = -1;
  LONGLONG m_newPosition = -1;
  LONGLONG m_maxPosition = 0;
  CString m_str;
  CString m_delimiters;
  int m_retDelims = 0;
  int m_delimsChanged = 0;
  signed char m_maxDelimChar = 0;
};
