// VFS calls on open files: creation, closing, reads, writes, positions.
#include <cstdlib>
#include <cstring>

#include "ATLFileSystem/VFSApi.h"
#include "ATLFileSystem/VFSCacheManager.h"
#include "Common/Mpeg.h"
#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "CommonL/Log.h"

namespace {

// Tail writes are rounded up to this many bytes, and the zeros past the fill go to the file with
// them.
constexpr DWORD kPadUnit = 4096;
// Seek distances must fit a signed 32-bit value, because only the low part is handed to
// SetFilePointer, with no high word.
constexpr LONGLONG kMaxDistance = 0x7FFFFFFF;
constexpr LONGLONG kMinDistance = -0x80000000LL;

// Cuts the path at its last slash and creates that directory chain when it is missing; for
// "/a/b/c.txt" the parent is "/a/b". A name with no slash, or whose only slash is the first
// character, needs nothing. The caller has already checked the path against VFS_PATH_SIZE, so the
// copy fits. The result of the creation is not checked here; a failure shows up when the file
// itself is created.
void CreateMissingParent(const char* path) {
  const char* slash = strrchr(path, '/');
  if (!slash || slash == path) return;
  char parent[VFS_PATH_SIZE];
  size_t length = static_cast<size_t>(slash - path);
  memcpy(parent, path, length);
  parent[length] = '\0';
  if (!VFSDirExists(parent)) VFSCreateNestedDirectory(parent, nullptr);
}

// Takes the direct-write buffer out of the flags when the file is written.
void PrepareDirectBuffer(VFSHANDLE* record, DWORD access, DWORD& flags) {
  // If the calloc fails, the error is only logged: pDirectBuffer stays null and VFSWriteFileDirect
  // then writes straight to the file. The flag is cleared either way, so it never reaches
  // CreateFile.
  if (!(access & GENERIC_WRITE) || !(flags & VFS_FLAG_DIRECT_WRITE_BUFFER)) return;
  flags &= ~VFS_FLAG_DIRECT_WRITE_BUFFER;
  record->pDirectBuffer = static_cast<BYTE*>(calloc(1, VFS_DIRECT_BUFFER_SIZE));
  if (!record->pDirectBuffer) LOG_ERROR("no memo");
}

// Writes the buffered tail padded with zeros to whole 4096-byte units.
BOOL WriteBufferedTail(VFSHANDLE* record) {
  if (!record->pDirectBuffer || record->dwDirectFill == 0) return TRUE;
  // Example: a fill of 5000 gives (5000 + 4095) / 4096 * 4096 = 8192 bytes written.
  DWORD padded = (record->dwDirectFill + kPadUnit - 1) / kPadUnit * kPadUnit;
  DWORD written = 0;
  BOOL ok = WriteFile(record->hFile, record->pDirectBuffer, padded, &written, nullptr);
  // The fill is cleared whether or not the write succeeded; a failure is reported only through the
  // return value.
  record->dwDirectFill = 0;
  return ok;
}

BOOL WriteBlock(VFSHANDLE* record) {
  DWORD written = 0;
  BOOL ok = WriteFile(record->hFile, record->pDirectBuffer, VFS_DIRECT_BUFFER_SIZE, &written, nullptr);
  record->dwDirectFill = 0;
  // Clearing the buffer keeps everything past a later, smaller fill at zero, and those zeros are
  // what WriteBufferedTail pads with.
  memset(record->pDirectBuffer, 0, VFS_DIRECT_BUFFER_SIZE);
  return ok;
}

// Copies into the buffer in pieces no larger than its free space and writes a full block each time
// it fills. Example: with 60000 bytes held and 10000 more, 5536 fill the block, it is written, and
// the other 4464 start the next one. Stops at the first failed block write.
BOOL WriteThroughBuffer(VFSHANDLE* record, const BYTE* data, DWORD size) {
  while (size > 0) {
    DWORD space = VFS_DIRECT_BUFFER_SIZE - record->dwDirectFill;
    DWORD part = size < space ? size : space;
    memcpy(record->pDirectBuffer + record->dwDirectFill, data, part);
    record->dwDirectFill += part;
    data += part;
    size -= part;
    if (record->dwDirectFill == VFS_DIRECT_BUFFER_SIZE && !WriteBlock(record)) return FALSE;
  }
  return TRUE;
}

bool HasDescriptor(HANDLE file) {
  auto* handle = static_cast<v_handle_t*>(file);
  // The emulated handle must be a file handle with its state attached before it can be sought.
  return handle && handle->magic == V_HANDLE_MAGIC && handle->type == V_HANDLE_FILE && handle->u.state;
}

void LogSizeFailure(const char* text) {
  LogOutputLevel(LOGLEVEL_ERROR, __FILE__, __LINE__, "VFSGetFileSizeEx", "%s", text);
}

}  // namespace

// Opens the emulated file and wraps it in a new record. The path is checked and copied into the
// record, its parent directory is made if needed, and the direct-write buffer is set up, all
// before CreateFile. The trailing socket argument is not used.
HANDLE VFSCreateFile(const char* path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                     DWORD creation, DWORD flags, HANDLE templateFile, long timeout, CSimpleSocket**) {
  if (!path) {
    QUORL_IGNORED_ASSERT();
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!FitsVFSPath(path)) return nullptr;
  VFSHANDLE* record = AllocateVFSHandle(timeout);
  if (!record) return nullptr;
  // Security attributes are logged and then dropped; CreateFile always gets null.
  if (attributes) LOG_ERROR("lpSecurityAttributes is not supported");
  strcpy(record->szFileName, path);
  CreateMissingParent(record->szFileName);
  PrepareDirectBuffer(record, access, flags);
  record->hFile = CreateFile(record->szFileName, access, share, nullptr, creation, flags, templateFile);
  if (!record->hFile || record->hFile == INVALID_HANDLE_VALUE) {
    // CreateFile's error is read before the record is freed and set again afterwards, so the
    // caller sees it.
    DWORD error = GetLastError();
    record->hFile = nullptr;
    FreeVFSHandle(record);
    SetLastError(error);
    return nullptr;
  }
  record->lOpenCount = 1;
  // Whether writes go to the write-behind cache is fixed here, at open, and read by VFSWriteFile.
  record->bCached = CVFSCacheManager::IsSubscribed() ? 1 : 0;
  return record;
}

// A null handle counts as closed. Records with a cache chain are handed to the cache manager.
// Otherwise the buffered tail is written and the open count drops; the emulated file and the
// record are released when it reaches zero.
int VFSCloseHandle(HANDLE handle, long, CSimpleSocket**) {
  if (!handle) return 1;
  VFSHANDLE* record = CheckVFSHandle(handle, __FUNCTION__);
  if (!record) return 0;
  if (CVFSCacheManager::HasChain(record)) {
    if (CVFSCacheManager::CloseHandle(record)) return 1;
    // No flusher is left to take it: write it out here rather than lose it.
    return CVFSCacheManager::WriteToDisk(record, 1);
  }
  BOOL ok = WriteBufferedTail(record);
  // Read before CloseHandle and FreeVFSHandle, so the error restored below is the tail write's.
  DWORD error = GetLastError();
  if (--record->lOpenCount <= 0) {
    ::CloseHandle(record->hFile);
    FreeVFSHandle(record);
  }
  if (!ok) {
    // The buffered tail is lost: the caller must hear of it.
    SetLastError(error);
    return 0;
  }
  return 1;
}

int VFSReadFile(HANDLE handle, void* buffer, DWORD size, DWORD* read, LPOVERLAPPED overlapped, long,
                CSimpleSocket**) {
  VFSHANDLE* record = CheckVFSHandle(handle, __FUNCTION__);
  if (!record) return 0;
  // Reads only what has reached the emulated file; bytes still waiting in the direct-write buffer
  // are not seen.
  return ReadFile(record->hFile, buffer, size, read, overlapped);
}

int VFSReadFileEx(HANDLE handle, LARGE_INTEGER offset, LARGE_INTEGER* newPosition, DWORD moveMethod, void* buffer,
                  DWORD size, DWORD* read, LPOVERLAPPED overlapped, long timeout, CSimpleSocket** sockets) {
  // A failed seek stops the call before anything is read.
  if (!VFSSetFilePointerEx(handle, offset, newPosition, moveMethod, timeout, sockets)) return 0;
  return VFSReadFile(handle, buffer, size, read, overlapped, timeout, sockets);
}

// Checks the magic itself, then reads and adds each byte read to *checksum without resetting it.
// The bytes then go to MPEGEditFrame, whose return is reported as the count instead of the bytes
// read. The checksum covers the bytes before editing, and the return value is the read's own.
int VFSReadTolmarFrame(HANDLE handle, LARGE_INTEGER offset, LARGE_INTEGER* newPosition, DWORD moveMethod,
                       void* buffer, DWORD size, DWORD* read, LPOVERLAPPED overlapped, long, unsigned* checksum,
                       long editArgument, long timeout, CSimpleSocket** sockets) {
  auto* record = static_cast<VFSHANDLE*>(handle);
  if (!record || record->dwMagic != VFS_HANDLE_MAGIC) {
    LOG_ERROR("bad pointer");
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  DWORD got = 0;
  int ok = VFSReadFileEx(handle, offset, newPosition, moveMethod, buffer, size, &got, overlapped, timeout, sockets);
  const BYTE* bytes = static_cast<const BYTE*>(buffer);
  if (checksum)
    for (DWORD i = 0; i < got; ++i) *checksum += bytes[i];
  // Nothing read means a count of 0 and no call to the editor.
  long edited = got > 0 ? MPEGEditFrame(static_cast<BYTE*>(buffer), got, editArgument) : 0;
  if (read) *read = static_cast<DWORD>(edited);
  return ok;
}

int VFSWriteFile(HANDLE handle, const void* data, DWORD size, DWORD* written, LPOVERLAPPED overlapped,
                 long timeout, CSimpleSocket** sockets) {
  VFSHANDLE* record = CheckVFSHandle(handle, __FUNCTION__);
  if (!record) return 0;
  // The flusher may return the handle to direct writes at any moment; held
  // over the whole write, so that no write overtakes the cached ones.
  CAutoLock chain(record->csChain, 1);
  // Uncached handles write through the direct path; cached ones report either all of size or 0.
  if (!record->bCached) return VFSWriteFileDirect(handle, data, size, written, overlapped, timeout, sockets);
  if (!CVFSCacheManager::WriteToCache(record, data, size)) {
    if (written) *written = 0;
    return 0;
  }
  if (written) *written = size;
  return 1;
}

int VFSWriteFileDirect(HANDLE handle, const void* data, DWORD size, DWORD* written, LPOVERLAPPED overlapped, long,
                       CSimpleSocket**) {
  VFSHANDLE* record = CheckVFSHandle(handle, __FUNCTION__);
  if (!record) return 0;
  // Without a buffer, the write, overlapped included, goes straight to the file. With one,
  // overlapped is ignored and the bytes reach the file only when 65536 are held or at close; a
  // zero-length write returns 0.
  if (!record->pDirectBuffer) return WriteFile(record->hFile, data, size, written, overlapped);
  if (written) *written = 0;
  if (size == 0) return 0;
  if (!data) {
    QUORL_IGNORED_ASSERT();
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!WriteThroughBuffer(record, static_cast<const BYTE*>(data), size)) return 0;
  if (written) *written = size;
  return 1;
}

int VFSSetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod, long,
                        CSimpleSocket**) {
  VFSHANDLE* record = CheckVFSHandle(handle, __FUNCTION__);
  if (!record) return 0;
  if (distance.QuadPart > kMaxDistance || distance.QuadPart < kMinDistance) {
    LOG_ERROR("exceeds 2GBytes");
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // INVALID_SET_FILE_POINTER is also a real position, so a failure is told by a last error set
  // during the call, which is why it is cleared first.
  SetLastError(ERROR_SUCCESS);
  // Example: a distance of -1 has LowPart 0xFFFFFFFF, which the cast turns back into -1.
  DWORD position = SetFilePointer(record->hFile, static_cast<int32_t>(distance.u.LowPart), nullptr, moveMethod);
  if (position == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return 0;
  // The position is 32-bit and is stored unsigned.
  if (newPosition) newPosition->QuadPart = position;
  return 1;
}

// Finds the size by saving the current position, seeking to the end and seeking back to the saved
// position. It fails on any seek error or on a size of 2 GiB or more; *size is written only on
// success.
int VFSGetFileSizeEx(HANDLE handle, LARGE_INTEGER* size, long, CSimpleSocket**) {
  VFSHANDLE* record = CheckVFSHandle(handle, "VFSGetFileSizeEx");
  if (!record) return 0;
  if (!HasDescriptor(record->hFile)) {
    LogSizeFailure("bad fd");
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  LONG high = 0;
  SetLastError(ERROR_SUCCESS);
  DWORD current = SetFilePointer(record->hFile, 0, &high, FILE_CURRENT);
  LONG endHigh = 0;
  // When the first seek failed, the end seek is skipped and that error carries into the test
  // below.
  DWORD end = current == INVALID_SET_FILE_POINTER && GetLastError() ? INVALID_SET_FILE_POINTER
                                                                     : SetFilePointer(record->hFile, 0, &endHigh, FILE_END);
  bool failed = GetLastError() != ERROR_SUCCESS;
  if (!failed) {
    // A copy, because SetFilePointer writes the high word back through the pointer.
    LONG restoreHigh = high;
    SetFilePointer(record->hFile, static_cast<LONG>(current), &restoreHigh, FILE_BEGIN);
    failed = GetLastError() != ERROR_SUCCESS;
  }
  // Example: an end of 0x80000000 reads as negative through the cast and is refused, as is any
  // non-zero high word.
  if (failed || endHigh != 0 || static_cast<int32_t>(end) < 0) {
    LogSizeFailure("lseek fail");
    return 0;
  }
  if (size) size->QuadPart = end;
  return 1;
}

DWORD VFSGetFileSize(HANDLE handle, DWORD* high, long timeout, CSimpleSocket** sockets) {
  LARGE_INTEGER size{};
  // 0xFFFFFFFF on failure; the high word is always 0 because VFSGetFileSizeEx refuses sizes of 2
  // GiB or more.
  if (!VFSGetFileSizeEx(handle, &size, timeout, sockets)) return 0xFFFFFFFFu;
  if (high) *high = 0;
  return size.u.LowPart;
}
