// Parser of the record text of the recorder's request protocol. The text is
// split in place (each delimiter becomes a NUL) into a table of rows times
// columns fields; row 0 holds the column names and record k is row k + 1.
// The delimited text can be had back at any time without losing the parse.
#pragma once

#include <vector>

#include "CommonL/CString.h"
#include "CommonL/WinTypes.h"

class CFastParser {
 public:
  static constexpr char COL_DELIM = 0x04;
  static constexpr char ROW_DELIM = 0x05;
  // The largest table a text may describe. The table kept is proportional to
  // the text, but a few kilobytes of delimiters can describe billions of
  // fields, more than any reader of the table could walk through.
  static constexpr long MAX_TABLE_CELLS = 1L << 24;

  CFastParser() = default;
  virtual ~CFastParser();
  CFastParser(const CFastParser&) = delete;
  CFastParser& operator=(const CFastParser&) = delete;

  void Clear();
  // Replaces the text by a copy (null gives ""); the previous parse is dropped.
  void SetData(const char* text);
  void SetData(char* text) { SetData(static_cast<const char*>(text)); }
  // Appends to the unparsed text; when the text cannot grow it is freed.
  void AppendData(const char* text);
  void AppendData(char* text) { AppendData(static_cast<const char*>(text)); }
  // Decrypts a "DRXB640" text, then parses. FALSE when there is no text or
  // its table would be too large: the table is then empty.
  BOOL EndData();
  int WasEncrypted() const { return m_bWasEncrypted; }

  long GetRecordCount() const { return m_nRows - 1; }
  long GetColumnCount() const { return m_nColumns; }
  BOOL IsEOF() const { return m_nCurrentRow >= m_nRows; }
  void MoveFirst() { m_nCurrentRow = 1; }
  void MoveLast() { m_nCurrentRow = m_nRows - 1 > 1 ? m_nRows - 1 : 1; }
  long MoveNext();
  long MovePrevious();
  long GetCurrentRecord() const { return m_nCurrentRow - 1; }
  void SetCurrentRecord(long record);

  // Fields of the current record, columns found by name without regard to
  // case. Copies at most size - 1 characters and always terminates; returns
  // the field's length + 1, or 0 (buffer zero-filled) at the end of data or
  // for an unknown name.
  long GetField(const char* name, char* buffer, long size);
  char* GetField(const char* name);  // a copy for the caller to free(), or null
  int GetField(const char* name, CString& out);
  int GetField(long column, CString& out);
  // Longer fields are cut to 11, 23, 7 and 39 characters before conversion.
  long GetLongField(const char* name, long defaultValue);
  long GetInt64Field(const char* name, long defaultValue);
  int GetBoolField(const char* name, int defaultValue);
  double GetDoubleField(const char* name, double defaultValue);
  char* GetFieldPointer(long column);
  char* GetFieldPointer(const char* name);
  int GetFieldName(long column, CString& out);

  // Overwrites the current record's field in place: a shorter value is padded
  // with spaces, a longer one widens the text. Delimiter bytes in the value
  // become spaces.
  void SetField(const char* name, const char* value);
  int FindRecord(const char* name, const char* pattern, int fromFirst, int substring);
  // Bytes of records first to last (-1: to the end) in the text.
  long GetLength(long first, long last);
  void Excise(long first, long last);

  void Reset();
  void NullsToDelims();
  void DelimsToNulls();
  void ReopenData();
  char* GetData();  // a copy for the caller to free(), or null
  void GetData(char* buffer, long size);
  void GetData(CString& out);
  // One row in delimited form, a checked-heap block for the caller to Free().
  char* GetRowData(long row);
  void GetEncryptedData(CString& out);
  int ReadFromFile(const char* path, int, int, long*);

 private:
  template <size_t N>
  BOOL ReadShortField(const char* name, char (&buffer)[N]) {
    return GetField(name, buffer, static_cast<long>(N)) != 0;
  }
  long ColumnIndex(const char* name) const;
  char* Cell(long row, long column) const;
  char* CurrentCell(long column) const { return IsEOF() ? nullptr : Cell(m_nCurrentRow, column); }
  char* RowEnd(long row) const;
  BOOL RowSpan(long first, long last, long* start, long* length) const;
  void DecryptText();
  void CountTable(long* rows, long* columns, long* length) const;
  void SplitTable();
  void AddCell(long column, char* field);
  long StoredCells(long row) const { return m_rowStart[row + 1] - m_rowStart[row]; }
  void StoreMissingCells(long row, long count, char* first);
  BOOL InsertBytes(long offset, long count, long firstMoved);
  void OverwriteField(long column, const CString& value);
  void WriteMissingField(long firstMissing, long column, const CString& value);
  CString DelimitedText();
  void FreeTable();

  char* m_pText = nullptr;
  // The fields each row's text holds, row after row (at most the column
  // count of them); a row's later columns read as the empty text at its end.
  // A short row therefore costs nothing for the columns of a wide one, and the
  // table stays proportional to the text.
  std::vector<char*> m_cells;
  std::vector<long> m_rowStart;  // row r's fields are m_cells[m_rowStart[r] .. m_rowStart[r + 1])
  long m_nRows = 0;
  long m_nColumns = 0;
  long m_nCurrentRow = 1;
  long m_nLength = 0;
  int m_bWasEncrypted = 0;
};
