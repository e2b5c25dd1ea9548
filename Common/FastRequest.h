// Builder of the record text of the recorder's request protocol: a small
// table of named columns and rows of text values, written with two delimiter
// bytes. Row 0 of the text names the columns in the order they were first
// used; the first column is always "Command".
#pragma once

#include "CommonL/CString.h"
#include "CommonL/List.h"
#include "CommonL/Map.h"

struct CColumnData {
  CString m_strName;
  long m_nColumn = 0;      // 1-based, in the order the columns were first used
  long m_nRowCounter = 0;  // the last row the column filled while no row was current
};

class CFastRequest {
 public:
  static constexpr char COL_DELIM = 0x04;
  static constexpr char ROW_DELIM = 0x05;
  static constexpr long MEMBLOCKSIZE = 2048;
  static constexpr long COMMAND_COUNT = 181;
  // A request carries the command's name, not its number.
  static const char* const c_lpszCommand[COMMAND_COUNT];

  CFastRequest();
  virtual ~CFastRequest();
  CFastRequest(const CFastRequest&) = delete;
  CFastRequest& operator=(const CFastRequest&) = delete;

  // Clears the request and starts it with the "Command" column. A number
  // outside the table is logged and leaves the request empty, so Data() then
  // gives no text to send.
  void ServerCommand(long command);
  long ServerCommand() const { return m_nCommand; }

  // Without a current row, each value of a column goes to the row after that
  // column's previous one; with one, to the current row. 0x04 and 0x05 in a
  // value become spaces; a null value is empty.
  void AddParam(const char* name, const char* value);
  // Only the low 32 bits count, printed as a signed number.
  void AddParam(const char* name, long value);
  void AddParam(const char* name, int value) { AddParam(name, static_cast<long>(value)); }
  void AddParam(const char* name, double value);  // "%0.4f"
  void AddParamFromFile(const char* name, const char* path, int flags);  // not implemented

  long NewRow();
  long CurrentRow() const { return m_nCurrentRow; }
  void CurrentRow(long row);
  long RowCount() const { return m_mapRows.GetCount(); }
  void InitRowDataHashTable(long buckets);

  int EncryptData() const { return m_bEncrypt; }
  void EncryptData(int on) { m_bEncrypt = on; }

  // Keeps the command number, the encryption flag and the last encrypted text.
  void Deinitialize();
  // The record text (encrypted into a "DRXB640" text when encryption is on),
  // owned by the request until the next Data, Deinitialize, ServerCommand or
  // destruction. Null for a request without columns (unencrypted) or when
  // memory runs out.
  char* Data();

  // The entry's index among entries 0 to 179; an unknown name is logged and gives 0.
  static long CommandEnum(const char* name);
  // "" (logged) for a number outside the table.
  static const char* CommandString(long command);

 private:
  typedef CMap<long, long, CString, const char*> CRowData;

  CColumnData* FindOrAddColumn(const char* name);
  CRowData* FindOrAddRow(long row);
  long LastColumnOf(const CRowData& row) const;
  BOOL WriteNames();
  BOOL WriteRows();
  BOOL WriteRow(const CRowData& row);
  BOOL Append(const char* piece, long length);
  BOOL AppendDelimiter(char delimiter) { return Append(&delimiter, 1); }
  void FreeText();

  CMap<CString, const char*, CColumnData*, CColumnData*> m_mapColumns;
  CPtrList m_lstColumns;  // owns the CColumnData, in creation order
  CMap<long, long, CRowData*, CRowData*> m_mapRows;
  long m_nCommand = 0;
  long m_nCurrentRow = 0;
  char* m_pText = nullptr;
  long m_nTextPos = 0;
  long m_nSizeEstimate = 0;
  long m_nCapacity = 0;
  int m_bEncrypt = 0;
  CString m_strEncrypted;
};
