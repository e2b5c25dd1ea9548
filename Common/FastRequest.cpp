/*
 * Builds the delimited record text of a request. Columns are numbered from 1 in the order their
 * names are first used, and each row maps a column number to its text. AddParam puts a value in
 * the current row set by NewRow or CurrentRow; when there is none, it puts the value in the next
 * row of that column's own counter. Data() writes a row of names, then rows 1 to RowCount(), into
 * a process-heap buffer, encrypted on request. m_nSizeEstimate grows with each name and value and
 * sizes the buffer's first allocation.
 */
#include "Common/FastRequest.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Common/Crypto.h"
#include "Common/Heap.h"
#include "CommonL/Log.h"

CFastRequest::CFastRequest() : m_lstColumns(10), m_mapRows(10) {}

CFastRequest::~CFastRequest() { Deinitialize(); }

// m_mapColumns holds the same pointers as m_lstColumns, so only the list's entries are deleted.
void CFastRequest::Deinitialize() {
  for (POSITION pos = m_lstColumns.GetHeadPosition(); pos;)
    delete static_cast<CColumnData*>(m_lstColumns.GetNext(pos));
  m_lstColumns.RemoveAll();
  m_mapColumns.RemoveAll();
  for (POSITION pos = m_mapRows.GetStartPosition(); pos;) {
    long number = 0;
    CRowData* row = nullptr;
    m_mapRows.GetNextAssoc(pos, number, row);
    delete row;
  }
  m_mapRows.RemoveAll();
  FreeText();
  m_nSizeEstimate = 0;
  m_nCurrentRow = 0;
}

void CFastRequest::AddParam(const char* name, const char* value) {
  if (!name) return QUORL_IGNORED_ASSERT();
  CColumnData* column = FindOrAddColumn(name);
  long row = m_nCurrentRow;
  // With no current row, each column counts on its own: two values for "a" and one for "b" fill a
  // in rows 1 and 2 and b in row 1.
  if (row > 0) {
    column->m_nRowCounter = row;
  } else {
    row = ++column->m_nRowCounter;
    m_nSizeEstimate += 1;
  }
  CString text(value);
  // Delimiter bytes become spaces so that a value cannot change the table's shape.
  text.Replace(ROW_DELIM, ' ');
  text.Replace(COL_DELIM, ' ');
  (*FindOrAddRow(row))[column->m_nColumn] = text;
  m_nSizeEstimate += text.GetLength() + 1;
}

void CFastRequest::AddParam(const char* name, long value) {
  // The protocol carries 32-bit numbers: the low half, read as signed.
  char text[16];
  // A value of 0x1FFFFFFFF keeps 0xFFFFFFFF and is sent as "-1".
  snprintf(text, sizeof text, "%d", static_cast<int32_t>(static_cast<uint32_t>(value)));
  AddParam(name, text);
}

void CFastRequest::AddParam(const char* name, double value) {
  char text[512];
  // Always four decimals: 2.5 is sent as "2.5000".
  snprintf(text, sizeof text, "%0.4f", value);
  AddParam(name, text);
}

void CFastRequest::AddParamFromFile(const char*, const char*, int) { LOG_ERROR("Not Implemented"); }

long CFastRequest::NewRow() {
  const long row = RowCount() + 1;
  FindOrAddRow(row);
  m_nCurrentRow = row;
  return row;
}

// Row 0 clears the current row so AddParam goes back to per-column counters; any row past the
// count adds just one new row.
void CFastRequest::CurrentRow(long row) {
  const long count = RowCount();
  if (row < 0 || row > count + 1) QUORL_IGNORED_ASSERT();
  if (row < 0) row = 0;
  if (row <= count)
    m_nCurrentRow = row;
  else
    NewRow();
}

void CFastRequest::InitRowDataHashTable(long buckets) {
  if (buckets <= 0 || buckets > UINT32_MAX) return QUORL_IGNORED_ASSERT();
  m_mapRows.InitHashTable(static_cast<UINT>(buckets));
}

// The text is rebuilt on every call; the pointer returned stays owned by the request until the
// next Data or Deinitialize.
char* CFastRequest::Data() {
  FreeText();
  if (!WriteNames() || !WriteRows()) {
    FreeText();
    return nullptr;
  }
  if (!m_bEncrypt) return m_pText;
  m_strEncrypted = CCrypto().Encrypt(CString(m_pText, static_cast<int>(m_nTextPos)), CCrypto::ENCRYPT_HASH, 1);
  if (m_strEncrypted.IsEmpty()) return nullptr;
  // Handed out for reading only; the string is this request's own copy.
  return const_cast<char*>(static_cast<LPCTSTR>(m_strEncrypted));
}

// The new column's number is one more than the number of columns already listed.
CColumnData* CFastRequest::FindOrAddColumn(const char* name) {
  CColumnData* column = nullptr;
  if (m_mapColumns.Lookup(name, column)) return column;
  column = new CColumnData;
  column->m_strName = name;
  column->m_nColumn = m_lstColumns.GetCount() + 1;
  m_mapColumns[name] = column;
  m_lstColumns.AddTail(column);
  m_nSizeEstimate += column->m_strName.GetLength();
  return column;
}

CFastRequest::CRowData* CFastRequest::FindOrAddRow(long row) {
  CRowData* data = nullptr;
  if (!m_mapRows.Lookup(row, data)) m_mapRows[row] = data = new CRowData(10);
  return data;
}

// Looks down from the highest column number for one the row holds; a row with no values gives 0.
long CFastRequest::LastColumnOf(const CRowData& row) const {
  UINT bucket;
  long column = m_lstColumns.GetCount();
  while (column > 0 && !row.GetAssocAt(column, bucket)) --column;
  return column;
}

BOOL CFastRequest::WriteNames() {
  for (POSITION pos = m_lstColumns.GetHeadPosition(); pos;) {
    const CString& name = static_cast<CColumnData*>(m_lstColumns.GetNext(pos))->m_strName;
    // pos is null after the last name, so the header row ends with ROW_DELIM.
    if (!Append(name, name.GetLength()) || !AppendDelimiter(pos ? COL_DELIM : ROW_DELIM)) return FALSE;
  }
  return TRUE;
}

BOOL CFastRequest::WriteRows() {
  const long count = RowCount();
  for (long number = 1; number <= count; ++number) {
    CRowData* row = nullptr;
    // At a missing row the writing stops with TRUE, so the text ends before the gap.
    if (!m_mapRows.Lookup(number, row)) {
      QUORL_IGNORED_ASSERT();
      break;
    }
    if (!WriteRow(*row)) return FALSE;
  }
  return TRUE;
}

// Columns without a value before the row's last value are written as empty
// fields; nothing is written after the last value, and nothing for a row
// without values.
BOOL CFastRequest::WriteRow(const CRowData& row) {
  // Values in columns 2 and 4 give COL_DELIM, v2, COL_DELIM, COL_DELIM, v4, ROW_DELIM.
  const long last = LastColumnOf(row);
  long previous = 0;
  for (long column = 1; column <= last; ++column) {
    CString value;
    if (!row.Lookup(column, value)) continue;
    for (; previous + 1 < column; ++previous)
      if (!AppendDelimiter(COL_DELIM)) return FALSE;
    if (!Append(value, value.GetLength()) || !AppendDelimiter(column == last ? ROW_DELIM : COL_DELIM))
      return FALSE;
    previous = column;
  }
  return TRUE;
}

// The buffer is one byte longer than its capacity, so the text stays terminated.
BOOL CFastRequest::Append(const char* piece, long length) {
  // The first allocation starts from the size estimate, and later ones from the current capacity,
  // each adding length + 1 + MEMBLOCKSIZE; with an estimate of 100 and a first piece of 5, the
  // capacity is 106 + MEMBLOCKSIZE.
  if (m_nTextPos + length >= m_nCapacity) {
    const long growth = length + 1 + MEMBLOCKSIZE;
    const long capacity = (m_pText ? m_nCapacity : m_nSizeEstimate) + growth;
    void* block = m_pText ? HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, m_pText, capacity + 1)
                          : HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, capacity + 1);
    if (!block) return FALSE;
    m_pText = static_cast<char*>(block);
    m_nCapacity = capacity;
  }
  memcpy(m_pText + m_nTextPos, piece, length);
  m_nTextPos += length;
  m_pText[m_nTextPos] = '\0';
  return TRUE;
}

// Zeroing the position and capacity makes the next Append allocate afresh from the estimate.
void CFastRequest::FreeText() {
  if (m_pText) HeapFree(GetProcessHeap(), 0, m_pText);
  m_pText = nullptr;
  m_nTextPos = 0;
  m_nCapacity = 0;
}
