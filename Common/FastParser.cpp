#include "Common/FastParser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>

#include "Common/CheckedMemory.h"
#include "Common/Crypto.h"
#include "Common/StringUtil.h"
#include "CommonL/Log.h"

namespace {

bool IsDelimiter(char c) { return c == CFastParser::COL_DELIM || c == CFastParser::ROW_DELIM; }

bool ReadWholeFile(const char* path, std::string* contents) {
  FILE* file = fopen(path, "rbe");  // no child the library starts meanwhile inherits it
  if (!file) return false;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) contents->append(chunk, n);
  const bool ok = !ferror(file);
  fclose(file);
  return ok;
}

}  // namespace

CFastParser::~CFastParser() { Clear(); }

void CFastParser::Clear() {
  if (m_pText) MemFreeEx(m_pText);
  Reset();
  m_bWasEncrypted = 0;
}

void CFastParser::Reset() {
  FreeTable();
  m_nRows = 0;
  m_nColumns = 0;
  m_nCurrentRow = 1;
  m_nLength = 0;
}

void CFastParser::FreeTable() {
  std::vector<char*>().swap(m_cells);
  std::vector<long>().swap(m_rowStart);
}

// The table points into the old text, so it goes with it.
void CFastParser::SetData(const char* text) {
  if (!text) text = "";
  const size_t length = strlen(text);
  char* copy = static_cast<char*>(Malloc(length + 1, 0));
  if (copy) memcpy(copy, text, length + 1);
  if (m_pText) MemFreeEx(m_pText);
  m_pText = copy;
  Reset();
}

void CFastParser::AppendData(const char* text) {
  if (!text) return;
  const size_t old = m_pText ? strlen(m_pText) : 0;
  const size_t added = strlen(text);
  MemReAllocEx(m_pText, old + added + 1, 0);
  if (m_pText) memcpy(m_pText + old, text, added + 1);
  Reset();
}

BOOL CFastParser::EndData() {
  Reset();
  if (!m_pText) {
    m_nLength = -1;
    return FALSE;
  }
  DecryptText();
  long rows, columns, length;
  CountTable(&rows, &columns, &length);
  long cells;
  if (__builtin_mul_overflow(rows, columns, &cells) || cells > MAX_TABLE_CELLS) {
    LOG_ERROR("Record text of %ld rows and %ld columns refused", rows, columns);
    return FALSE;
  }
  m_nRows = rows;
  m_nColumns = columns;
  m_nLength = length;
  try {
    SplitTable();
  } catch (const std::bad_alloc&) {
    LOG_ERROR("No memory for a record text of %ld rows", rows);
    Reset();
    return FALSE;
  }
  return TRUE;
}

// The plain text is never longer than its encrypted form, so it fits the buffer.
void CFastParser::DecryptText() {
  m_bWasEncrypted = strncmp(m_pText, CCrypto::ENCRYPT_B64_V0, CCrypto::ENCRYPT_HEADER_LEN) == 0;
  if (!m_bWasEncrypted) return;
  const size_t room = strlen(m_pText);
  const CString plain = CCrypto().Decrypt(CString(m_pText), CCrypto::ENCRYPT_HASH);
  const size_t length = std::min<size_t>(plain.GetLength(), room);
  memcpy(m_pText, static_cast<LPCTSTR>(plain), length);
  m_pText[length] = '\0';
}

// The widest row sets the column count; an empty field that ends a row is not
// counted, and a text need not end with a row delimiter.
void CFastParser::CountTable(long* rows, long* columns, long* length) const {
  long rowCount = 0, columnCount = 0, closed = 0;
  bool fieldEmpty = true;
  const char* p = m_pText;
  for (; *p; ++p) {
    if (*p == COL_DELIM) {
      columnCount = std::max(columnCount, ++closed);
      fieldEmpty = true;
    } else if (*p == ROW_DELIM) {
      ++rowCount;
      if (!fieldEmpty) columnCount = std::max(columnCount, closed + 1);
      closed = 0;
      fieldEmpty = true;
    } else {
      fieldEmpty = false;
    }
  }
  *length = p - m_pText;
  if (*length > 0 && p[-1] != ROW_DELIM) {
    ++rowCount;
    if (!fieldEmpty) columnCount = std::max(columnCount, closed + 1);
  }
  *rows = rowCount;
  *columns = columnCount;
}

// A row's last field, empty or not, is stored while the row has room; its
// end is the NUL that ends the row.
void CFastParser::SplitTable() {
  long column = 0;
  char* field = m_pText;
  char* const end = m_pText + m_nLength;
  m_rowStart.reserve(m_nRows + 1);
  m_rowStart.push_back(0);
  for (char* p = m_pText; p < end; ++p) {
    if (*p == COL_DELIM) {
      *p = '\0';
      AddCell(column++, field);
      field = p + 1;
    } else if (*p == ROW_DELIM) {
      *p = '\0';
      AddCell(column, field);
      m_rowStart.push_back(long(m_cells.size()));
      column = 0;
      field = p + 1;
    }
  }
  if (long(m_rowStart.size()) <= m_nRows) {
    AddCell(column, field);
    m_rowStart.push_back(long(m_cells.size()));
  }
}

void CFastParser::AddCell(long column, char* field) {
  if (column < m_nColumns) m_cells.push_back(field);
}

// A column the row's text did not reach reads as the empty text at the row's
// end: the NUL after its last stored field.
char* CFastParser::Cell(long row, long column) const {
  if (row < 0 || row >= m_nRows || column < 0 || column >= m_nColumns || StoredCells(row) == 0) return nullptr;
  if (column < StoredCells(row)) return m_cells[m_rowStart[row] + column];
  char* last = m_cells[m_rowStart[row + 1] - 1];
  return last + strlen(last);
}

// Makes columns StoredCells(row) .. + count - 1 stored fields, at first,
// first + 1, ...
void CFastParser::StoreMissingCells(long row, long count, char* first) {
  const long at = m_rowStart[row + 1];
  m_cells.insert(m_cells.begin() + at, size_t(count), nullptr);
  for (long i = 0; i < count; ++i) m_cells[at + i] = first + i;
  for (size_t r = size_t(row) + 1; r < m_rowStart.size(); ++r) m_rowStart[r] += count;
}

char* CFastParser::RowEnd(long row) const {
  return row + 1 < m_nRows ? Cell(row + 1, 0) : m_pText + m_nLength;
}

long CFastParser::ColumnIndex(const char* name) const {
  for (long column = 0; name && column < m_nColumns; ++column) {
    const char* title = Cell(0, column);
    if (title && strcasecmp(title, name) == 0) return column;
  }
  return -1;
}

long CFastParser::MoveNext() {
  if (m_nCurrentRow < m_nRows) ++m_nCurrentRow;
  return m_nCurrentRow;
}

long CFastParser::MovePrevious() {
  if (m_nCurrentRow > 1) --m_nCurrentRow;
  return m_nCurrentRow;
}

void CFastParser::SetCurrentRecord(long record) {
  m_nCurrentRow = std::max(1L, record > m_nRows - 1 ? m_nRows : record + 1);
}

long CFastParser::GetField(const char* name, char* buffer, long size) {
  if (size < 0 || (!buffer && size > 0)) {
    QUORL_IGNORED_ASSERT();
    size = 0;
  }
  if (size > 0) memset(buffer, 0, size);
  const char* field = CurrentCell(ColumnIndex(name));
  if (!field) return 0;
  const long length = static_cast<long>(strlen(field));
  if (size > 0) memcpy(buffer, field, std::min(length, size - 1));
  return length + 1;
}

char* CFastParser::GetField(const char* name) {
  const char* field = CurrentCell(ColumnIndex(name));
  return field ? CString(field).AllocSysString() : nullptr;
}

int CFastParser::GetField(const char* name, CString& out) { return GetField(ColumnIndex(name), out); }

int CFastParser::GetField(long column, CString& out) {
  out.Empty();
  const char* field = CurrentCell(column);
  if (!field) return 0;
  out = field;
  return 1;
}

long CFastParser::GetLongField(const char* name, long defaultValue) {
  char buffer[12];
  return ReadShortField(name, buffer) ? strtol(buffer, nullptr, 10) : defaultValue;
}

long CFastParser::GetInt64Field(const char* name, long defaultValue) {
  char buffer[24];
  return ReadShortField(name, buffer) ? strtoll(buffer, nullptr, 10) : defaultValue;
}

int CFastParser::GetBoolField(const char* name, int defaultValue) {
  char buffer[8];
  return ReadShortField(name, buffer) ? StringToBool(buffer) : defaultValue;
}

double CFastParser::GetDoubleField(const char* name, double defaultValue) {
  char buffer[40];
  return ReadShortField(name, buffer) ? strtod(buffer, nullptr) : defaultValue;
}

char* CFastParser::GetFieldPointer(long column) { return CurrentCell(column); }

char* CFastParser::GetFieldPointer(const char* name) { return CurrentCell(ColumnIndex(name)); }

int CFastParser::GetFieldName(long column, CString& out) {
  const char* title = Cell(0, column);
  if (!title) return 0;
  out = title;
  return 1;
}

// A value with delimiter bytes would change the table's shape once the text
// is delimited again: they become spaces, as in the request builder.
void CFastParser::SetField(const char* name, const char* value) {
  const long column = ColumnIndex(name);
  if (!CurrentCell(column)) return;
  CString text(value);
  text.Replace(COL_DELIM, ' ');
  text.Replace(ROW_DELIM, ' ');
  const long firstMissing = StoredCells(m_nCurrentRow);  // the first column the row's text did not write
  if (column < firstMissing)
    OverwriteField(column, text);
  else if (!text.IsEmpty())
    WriteMissingField(firstMissing, column, text);
}

void CFastParser::OverwriteField(long column, const CString& value) {
  char* field = CurrentCell(column);
  const long oldLength = static_cast<long>(strlen(field));
  const long length = value.GetLength();
  if (length > oldLength) {
    // Room goes in before the field's terminator, so that the cells sharing
    // that NUL (the row's unwritten fields) move on with it.
    const long cell = m_rowStart[m_nCurrentRow] + column;
    if (!InsertBytes(field - m_pText + oldLength, length - oldLength, cell + 1)) return;
    field = CurrentCell(column);
  } else {
    memset(field + length, ' ', oldLength - length);
  }
  memcpy(field, static_cast<LPCTSTR>(value), length);
}

// Writes out the delimiters of the unwritten fields up to column, then the value.
void CFastParser::WriteMissingField(long firstMissing, long column, const CString& value) {
  const char* last = CurrentCell(firstMissing - 1);
  const long terminator = last - m_pText + static_cast<long>(strlen(last));
  const long firstMoved = m_rowStart[m_nCurrentRow + 1];
  if (!InsertBytes(terminator, column - firstMissing + 1 + value.GetLength(), firstMoved)) return;
  StoreMissingCells(m_nCurrentRow, column - firstMissing + 1, m_pText + terminator + 1);
  memcpy(CurrentCell(column), static_cast<LPCTSTR>(value), value.GetLength());
}

// count NUL bytes at offset. Cells lie in the text in table order, so the
// cells from firstMoved on are those that follow the insertion; an empty
// field that starts at offset itself must stay, which its address alone
// cannot tell.
BOOL CFastParser::InsertBytes(long offset, long count, long firstMoved) {
  char* text = static_cast<char*>(Malloc(m_nLength + count + 1, 1));
  if (!text) return FALSE;
  memcpy(text, m_pText, offset);
  memcpy(text + offset + count, m_pText + offset, m_nLength - offset + 1);
  for (size_t i = 0; i < m_cells.size(); ++i)
    m_cells[i] = text + (m_cells[i] - m_pText) + (long(i) >= firstMoved ? count : 0);
  MemFreeEx(m_pText);
  m_pText = text;
  m_nLength += count;
  return TRUE;
}

int CFastParser::FindRecord(const char* name, const char* pattern, int fromFirst, int substring) {
  const long column = ColumnIndex(name);
  if (!pattern) pattern = "";
  for (long row = fromFirst ? 1 : m_nCurrentRow; column >= 0 && row < m_nRows; ++row) {
    const char* field = Cell(row, column);
    if (field && (substring ? strstr(field, pattern) != nullptr : strcmp(field, pattern) == 0)) {
      m_nCurrentRow = row;
      return 1;
    }
  }
  m_nCurrentRow = std::max(1L, std::min(m_nCurrentRow, m_nRows));
  return 0;
}

// Rows first + 1 to last + 1 (-1: to the final row), from the first row's
// first field to the next row's first field or the end of the text.
BOOL CFastParser::RowSpan(long first, long last, long* start, long* length) const {
  const long firstRow = first < 0 ? 1 : (first < m_nRows ? first + 1 : m_nRows);
  const long lastRow = last == -1 || last >= m_nRows ? m_nRows : last + 1;
  if (firstRow > lastRow || firstRow >= m_nRows) return FALSE;
  const char* begin = Cell(firstRow, 0);
  if (!begin) return FALSE;
  const char* end = lastRow + 1 < m_nRows ? Cell(lastRow + 1, 0) : m_pText + m_nLength;
  *start = begin - m_pText;
  *length = end - begin;
  return *length > 0;
}

long CFastParser::GetLength(long first, long last) {
  long start, length;
  return RowSpan(first, last, &start, &length) ? length : 0;
}

void CFastParser::Excise(long first, long last) {
  long start, length;
  if (!RowSpan(first, last, &start, &length)) return;
  NullsToDelims();
  memmove(m_pText + start, m_pText + start + length, m_nLength - start - length);
  m_nLength -= length;
  m_pText[m_nLength] = '\0';
  EndData();
}

// An unterminated final row keeps its last byte: its row delimiter is added after it.
char* CFastParser::GetRowData(long row) {
  const char* begin = Cell(row, 0);
  const long length = begin ? RowEnd(row) - begin : 0;
  if (length <= 0) {
    QUORL_IGNORED_ASSERT();
    return nullptr;
  }
  char* copy = static_cast<char*>(Malloc(length + 2, 1));
  if (!copy) return nullptr;
  memcpy(copy, begin, length);
  long last = length - 1;
  if (copy[last] != '\0' && copy[last] != ROW_DELIM) {
    QUORL_IGNORED_ASSERT();
    ++last;
  }
  std::replace(copy, copy + last, '\0', COL_DELIM);
  copy[last] = ROW_DELIM;
  return copy;
}

void CFastParser::NullsToDelims() {
  if (!m_pText || m_nLength <= 0) return;
  char* const end = m_pText + m_nLength;
  if (m_nColumns == 0) {  // a text of row delimiters only
    std::replace(m_pText, end, '\0', ROW_DELIM);
    return;
  }
  for (long row = 1; row < m_nRows; ++row) {
    char* first = Cell(row, 0);
    if (first && first > m_pText && first[-1] == '\0') first[-1] = ROW_DELIM;
  }
  if (end[-1] == '\0') end[-1] = ROW_DELIM;
  std::replace(m_pText, end, '\0', COL_DELIM);
}

void CFastParser::DelimsToNulls() {
  if (!m_pText || m_nLength <= 0) return;
  std::replace_if(m_pText, m_pText + m_nLength, IsDelimiter, '\0');
}

void CFastParser::ReopenData() {
  NullsToDelims();
  Reset();
}

CString CFastParser::DelimitedText() {
  if (!m_pText) return CString();
  NullsToDelims();
  CString text(m_pText, static_cast<int>(m_nLength > 0 ? m_nLength : strlen(m_pText)));
  DelimsToNulls();
  return text;
}

char* CFastParser::GetData() { return m_pText ? DelimitedText().AllocSysString() : nullptr; }

void CFastParser::GetData(char* buffer, long size) {
  if (!buffer || size <= 0) return QUORL_IGNORED_ASSERT();
  const CString text = DelimitedText();
  const long length = std::min<long>(text.GetLength(), size - 1);
  memcpy(buffer, static_cast<LPCTSTR>(text), length);
  buffer[length] = '\0';
}

void CFastParser::GetData(CString& out) { out = DelimitedText(); }

void CFastParser::GetEncryptedData(CString& out) {
  out = CCrypto().Encrypt(DelimitedText(), CCrypto::ENCRYPT_HASH, 1);
}

// Parses the new text only when a parsed text was there before; otherwise the
// caller's EndData does.
int CFastParser::ReadFromFile(const char* path, int, int, long*) {
  std::string contents;
  if (!path || !ReadWholeFile(path, &contents)) return 0;
  const bool parsed = m_nRows > 0 && m_nLength > 0;
  SetData(contents.c_str());
  if (parsed) EndData();
  return 1;
}
