/*
 * Implements CVFSFile by mapping MFC-style open flags to VFSCreateFile arguments and each
 * operation to its VFS call. A failed call becomes a thrown CFileException* built from
 * GetLastError and the remembered file name. m_bCloseOnDelete is set only after a successful Open,
 * so the destructor closes only handles this object opened. Release forgets the handle, the flag
 * and the name before Close throws, so a failed close is never retried by the destructor.
 */
#include "ATLFileSystem/VFSFile.h"

#include "ATLFileSystem/VFSApi.h"
#include "CommonL/FileOps.h"
#include "CommonL/LastError.h"
#include "CommonL/Log.h"

namespace {

constexpr DWORD kNormalAttributes = 128;

// Maps the sharing bits in 0x70 to a share mode: for example, flags 0x23 masks to 0x20 and gives
// 4, while 0x00 and 0x10 both give no sharing (0).
DWORD ShareMode(unsigned flags) {
  switch (flags & 0x70) {
    case 0x00:
    case 0x10: return 0;
    case 0x20: return 4;
    case 0x30: return 2;
    case 0x40: return 6;
    default: QUORL_IGNORED_ASSERT(); return 0;
  }
}

// Without modeCreate the file must already exist; modeCreate alone truncates (CREATE_ALWAYS);
// adding modeNoTruncate keeps an existing file.
DWORD Creation(unsigned flags) {
  if (!(flags & CVFSFile::modeCreate)) return OPEN_EXISTING;
  return (flags & CVFSFile::modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
}

}  // namespace

CVFSFile::CVFSFile(CSimpleSocket** sockets)
    : m_ppSockets(sockets), m_hFile(nullptr), m_lpszPath(nullptr), m_nFlags(0), m_bCloseOnDelete(0) {}

CVFSFile::CVFSFile(void* handle, CSimpleSocket** sockets) : CVFSFile(sockets) {
  m_hFile = static_cast<VFSHANDLE*>(handle);
}

CVFSFile::CVFSFile(const char* path, unsigned flags, CSimpleSocket** sockets) : CVFSFile(sockets) {
  m_lpszPath = path;
  m_nFlags = flags;
}

CVFSFile::~CVFSFile() {
  // A wrapped handle stays with the caller, who still owns and closes it.
  if (!m_bCloseOnDelete) return;
  try {
    Close();
  } catch (CFileException* exception) {
    delete exception;
  }
}

void CVFSFile::Throw() const { CFileException::ThrowOsError(static_cast<long>(GetLastError()), m_strFileName); }

VFSHANDLE* CVFSFile::CheckedHandle() const {
  VFSHANDLE* record = CheckVFSHandle(m_hFile, __FUNCTION__);
  if (!record) Throw();
  return record;
}

// The handle and the flag are cleared even when the close fails, so the same handle is never
// closed twice.
int CVFSFile::Release() {
  int closed = VFSCloseHandle(m_hFile);
  m_hFile = nullptr;
  m_bCloseOnDelete = 0;
  m_strFileName.Empty();
  return closed;
}

int CVFSFile::Open(const char* path, unsigned flags, CFileException*) {
  // Reopening closes the previous handle first and ignores the result of that close.
  if (m_hFile) Release();
  m_bCloseOnDelete = 0;
  m_strFileName.Empty();
  if (!path) return 0;
  // Access is the low two bits, passed on unchanged: modeRead 1, modeWrite 2, both 3.
  DWORD access = flags & 3;
  if (access == 0) QUORL_IGNORED_ASSERT();
  HANDLE handle = VFSCreateFile(path, access, ShareMode(flags), nullptr, Creation(flags), kNormalAttributes,
                                nullptr, 0, m_ppSockets);
  // On a NULL handle the name stays empty and no exception is thrown.
  if (!handle) return 0;
  m_hFile = static_cast<VFSHANDLE*>(handle);
  m_bCloseOnDelete = 1;
  m_strFileName = path;
  return 1;
}

unsigned CVFSFile::Read(void* buffer, unsigned size) {
  if (size == 0) return 0;
  if (!buffer) {
    QUORL_IGNORED_ASSERT();
    QUORL_IGNORED_ASSERT();
  }
  DWORD read = 0;
  if (!VFSReadFile(m_hFile, buffer, size, &read, nullptr)) Throw();
  return read;
}

void CVFSFile::Write(const void* data, unsigned size) {
  if (size == 0) return;
  if (!data) QUORL_IGNORED_ASSERT();
  // Throws for an unknown handle before anything is written.
  CheckedHandle();
  DWORD written = 0;
  if (!VFSWriteFile(m_hFile, data, size, &written, nullptr)) Throw();
}

ULONGLONG CVFSFile::Seek(long offset, unsigned from) {
  if (from > end) QUORL_IGNORED_ASSERT();
  LARGE_INTEGER distance{};
  // offset is signed, so negative distances work from current or end; from is passed on as the
  // move method.
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  if (!VFSSetFilePointerEx(m_hFile, distance, &position, from)) Throw();
  return static_cast<ULONGLONG>(position.QuadPart);
}

ULONGLONG CVFSFile::GetPosition() {
  VFSHANDLE* record = CheckedHandle();
  // Cleared first because INVALID_SET_FILE_POINTER is also a valid low position, so only an error
  // that was set marks a failure; the raw file's position is read with no high half.
  SetLastError(ERROR_SUCCESS);
  DWORD position = SetFilePointer(record->hFile, 0, nullptr, FILE_CURRENT);
  if (position == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) Throw();
  return position;
}

ULONGLONG CVFSFile::GetLength() {
  LARGE_INTEGER size{};
  if (!VFSGetFileSizeEx(m_hFile, &size)) Throw();
  return static_cast<ULONGLONG>(size.QuadPart);
}

void CVFSFile::SetLength(unsigned long length) {
  // Moves to length, then cuts or extends the file there, leaving the file pointer at length.
  Seek(static_cast<long>(length), begin);
  if (!VFSSetEndOfFile(m_hFile)) Throw();
}

void CVFSFile::LockRange(ULONGLONG position, ULONGLONG count) { OnRange(VFSLockFile, position, count); }

void CVFSFile::UnlockRange(ULONGLONG position, ULONGLONG count) { OnRange(VFSUnlockFile, position, count); }

void CVFSFile::OnRange(RangeCall call, ULONGLONG position, ULONGLONG count) {
  // Each 64-bit value is split into low and high DWORDs: position 0x100000010 gives low 0x10 and
  // high 1. The time-out is 0.
  if (!call(m_hFile, static_cast<DWORD>(position), static_cast<DWORD>(position >> 32), static_cast<DWORD>(count),
            static_cast<DWORD>(count >> 32), 0, m_ppSockets))
    Throw();
}

int CVFSFile::Flush() {
  // With no handle this returns 0 without throwing.
  if (!m_hFile) return 0;
  if (!VFSFlushFileBuffers(m_hFile)) Throw();
  return 1;
}

void CVFSFile::Close() {
  CString name = m_strFileName;
  // The name is copied first because Release empties m_strFileName before the exception needs it.
  if (Release()) return;
  CFileException::ThrowOsError(static_cast<long>(GetLastError()), name);
}

// The result of the close is ignored, so nothing is thrown.
void CVFSFile::Abort() { Release(); }

void* CVFSFile::Handle() { return m_hFile; }

void CVFSFile::Rename(const char* from, const char* to) {
  // Uses plain MoveFile rather than the VFS calls; the exception carries the source name.
  if (!MoveFile(from, to)) CFileException::ThrowOsError(static_cast<long>(GetLastError()), from);
}

void CVFSFile::Remove(const char* path) {
  if (!DeleteFile(path)) CFileException::ThrowOsError(static_cast<long>(GetLastError()), path);
}
