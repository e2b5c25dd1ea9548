// MFC-style search: FindFile expands a pattern, then each FindNextFile moves
// to the next match, which the getters describe.
#pragma once

#include "CommonL/CString.h"
#include "CommonL/FindFile.h"
#include "CommonL/WinTypes.h"

class CTime;

class CFileFind {
 public:
  CFileFind();
  virtual ~CFileFind();
  CFileFind(const CFileFind&) = delete;
  CFileFind& operator=(const CFileFind&) = delete;

  virtual CString GetFileName() const;
  virtual CString GetFilePath() const;
  // The name without its last extension; ".", ".." and names whose only dot
  // leads come back whole.
  virtual CString GetFileTitle() const;
  virtual CString GetFileURL() const;
  virtual CString GetRoot() const;
  virtual BOOL GetLastWriteTime(FILETIME* time) const;
  virtual BOOL GetLastAccessTime(FILETIME* time) const;
  virtual BOOL GetCreationTime(FILETIME* time) const;
  virtual BOOL GetLastWriteTime(CTime& time) const;
  virtual BOOL GetLastAccessTime(CTime& time) const;
  virtual BOOL GetCreationTime(CTime& time) const;
  virtual BOOL MatchesMask(DWORD mask) const;
  virtual BOOL IsDots() const;
  // The flags are ignored. On success no match is current yet: call
  // FindNextFile first.
  virtual BOOL FindFile(LPCTSTR pattern = nullptr, DWORD flags = 0);
  virtual BOOL FindNextFile();
  virtual void CloseContext();

  DWORD GetLength() const;
  BOOL IsDirectory() const;
  BOOL IsReadOnly() const;
  void Close();

 private:
  // The current match's find data, or NULL (logged) when there is none.
  const WIN32_FIND_DATA* Current() const;
  void ReleaseSearch();

  HANDLE m_hContext;
  WIN32_FIND_DATA* m_pFoundInfo;
};
