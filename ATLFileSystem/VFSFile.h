// MFC-style file over a VFS handle. Every failure throws CFileException*
// (see each operation); the catcher deletes it.
#pragma once

#include "ATLFileSystem/FileException.h"
#include "ATLFileSystem/VFSHandle.h"
#include "CommonL/CString.h"
#include "CommonL/WinTypes.h"

class CVFSFile {
 public:
  // Open flags: access in the low two bits, sharing in 0x70, creation bits.
  enum : unsigned {
    modeRead = 0x01,
    modeWrite = 0x02,
    modeReadWrite = 0x03,
    modeCreate = 0x08,
    modeNoTruncate = 0x10,
  };
  enum : unsigned { begin = 0, current = 1, end = 2 };

  explicit CVFSFile(CSimpleSocket** sockets = nullptr);
  // Wraps a handle the caller keeps owning.
  CVFSFile(void* handle, CSimpleSocket** sockets);
  // Keeps path and flags; does not open.
  CVFSFile(const char* path, unsigned flags, CSimpleSocket** sockets);
  virtual ~CVFSFile();
  CVFSFile(const CVFSFile&) = delete;
  CVFSFile& operator=(const CVFSFile&) = delete;

  virtual ULONGLONG GetPosition();
  // The exception argument is not used; failures give 0.
  virtual int Open(const char* path, unsigned flags, CFileException* exception = nullptr);
  virtual ULONGLONG Seek(long offset, unsigned from);
  virtual void SetLength(unsigned long length);
  virtual ULONGLONG GetLength();
  virtual unsigned Read(void* buffer, unsigned size);
  virtual void Write(const void* data, unsigned size);
  virtual void LockRange(ULONGLONG position, ULONGLONG count);
  virtual void UnlockRange(ULONGLONG position, ULONGLONG count);
  // Close without throwing.
  virtual void Abort();
  virtual int Flush();
  virtual void Close();
  virtual void* Handle();

  static void Rename(const char* from, const char* to);
  static void Remove(const char* path);

 private:
  typedef int (*RangeCall)(HANDLE, DWORD, DWORD, DWORD, DWORD, long, CSimpleSocket**);

  [[noreturn]] void Throw() const;
  void OnRange(RangeCall call, ULONGLONG position, ULONGLONG count);
  VFSHANDLE* CheckedHandle() const;
  // Closes and forgets the handle; the close's result.
  int Release();

  CSimpleSocket** m_ppSockets;
  VFSHANDLE* m_hFile;
  const char* m_lpszPath;
  unsigned m_nFlags;
  int m_bCloseOnDelete;
  CString m_strFileName;
};
