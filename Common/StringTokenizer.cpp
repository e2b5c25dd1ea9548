#include "Common/StringTokenizer.h"

#include "CommonL/List.h"

namespace {
const char kWhiteSpace[] = " \t\r\n\f\v";
}

CStringTokenizer::CStringTokenizer(const char* text, const char* delimiters, int returnDelimiters)
    : m_str(text), m_delimiters(delimiters != nullptr ? delimiters : kWhiteSpace), m_retDelims(returnDelimiters) {
  m_maxPosition = m_str.GetLength();
  SetMaxDelimChar();
}

void CStringTokenizer::SetMaxDelimChar() {
  m_maxDelimChar = 0;
  for (int i = 0; i < m_delimiters.GetLength(); ++i) {
    signed char ch = static_cast<signed char>(m_delimiters[i]);
    if (ch > m_maxDelimChar) m_maxDelimChar = ch;
  }
}

bool CStringTokenizer::IsDelimiter(char ch) const {
  // The cheap comparison first: most characters lie above every delimiter.
  return static_cast<signed char>(ch) <= m_maxDelimChar && m_delimiters.Find(ch) >= 0;
}

// An empty delimiter set skips nothing, so the rest of the text is one token;
// answering -1 there instead would restart every scan at the beginning.
LONGLONG CStringTokenizer::SkipDelimiters(LONGLONG position) {
  if (m_retDelims) return position;
  while (position < m_maxPosition - 1 && IsDelimiter(CharAt(position + 1))) ++position;
  return position;
}

LONGLONG CStringTokenizer::ScanToken(LONGLONG position) {
  LONGLONG start = position;
  while (position < m_maxPosition - 1 && !IsDelimiter(CharAt(position + 1))) ++position;
  if (m_retDelims && position == start && position < m_maxPosition - 1 && IsDelimiter(CharAt(position + 1))) {
    ++position;
  }
  return position;
}

int CStringTokenizer::HasMoreTokens() {
  m_newPosition = SkipDelimiters(m_currentPosition);
  return m_newPosition < m_maxPosition - 1;
}

CString CStringTokenizer::NextToken(const char* delimiters) {
  if (delimiters != nullptr && *delimiters != '\0') {
    m_delimiters = delimiters;
    m_delimsChanged = 1;
    SetMaxDelimChar();
  }
  LONGLONG start = m_newPosition;
  if (start == -1 || m_delimsChanged) start = SkipDelimiters(m_currentPosition);
  m_currentPosition = start;
  m_delimsChanged = 0;
  m_newPosition = -1;
  if (start >= m_maxPosition - 1) return CString();
  LONGLONG end = ScanToken(start);
  m_currentPosition = end;
  return m_str.Mid(static_cast<int>(start + 1), static_cast<int>(end - start));
}

LONGLONG CStringTokenizer::CountTokens() {
  LONGLONG count = 0;
  LONGLONG position = m_currentPosition;
  for (;;) {
    LONGLONG start = SkipDelimiters(position);
    if (start >= m_maxPosition - 1) break;
    position = ScanToken(start);
    ++count;
    if (position >= m_maxPosition - 1) break;
  }
  return count;
}

void CStringTokenizer::Explode(CStringList& list, const char* text, const char* delimiters, int keepEmpty,
                               int unique) {
  list.RemoveAll();
  CStringTokenizer tokens(text, delimiters, 0);
  while (tokens.HasMoreTokens()) {
    CString token = tokens.NextToken();
    if (token.IsEmpty() && !keepEmpty) continue;
    if (unique && !token.IsEmpty() && list.Find(token) != NULL) continue;
    list.AddTail(token);
  }
}

CString CStringTokenizer::Implode(CStringList& list, const char* separator) {
  CString text;
  POSITION pos = list.GetHeadPosition();
  while (pos != NULL) {
    text += list.GetNext(pos);
    if (pos != NULL) text += separator;
  }
  return text;
}
