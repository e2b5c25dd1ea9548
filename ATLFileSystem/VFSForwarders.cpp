// VFS calls that are the emulated Win32 calls under another name.
#include <unistd.h>

#include "ATLFileSystem/VFSApi.h"
#include "Common/TempFiles.h"
#include "CommonL/Exception.h"
#include "CommonL/FileOps.h"
#include "CommonL/Log.h"

// Each handle call here checks the record's magic and passes the emulated handle on; a bad handle
// gives 0, with the last error set by CheckVFSHandle. Flushing acts on the emulated file only:
// bytes held in the direct-write buffer are not written.
int VFSFlushFileBuffers(HANDLE handle, long, CSimpleSocket**) {
  VFSHANDLE* record = CheckVFSHandle(handle, __FUNCTION__);
  return record ? FlushFileBuffers(record->hFile) : 0;
}

int VFSSetEndOfFile(HANDLE handle, long, CSimpleSocket**) {
  VFSHANDLE* record = CheckVFSHandle(handle, __FUNCTION__);
  return record ? SetEndOfFile(record->hFile) : 0;
}

int VFSLockFile(HANDLE handle, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh, long,
                CSimpleSocket**) {
  VFSHANDLE* record = CheckVFSHandle(handle, __FUNCTION__);
  return record ? LockFile(record->hFile, offsetLow, offsetHigh, bytesLow, bytesHigh) : 0;
}

int VFSUnlockFile(HANDLE handle, DWORD offsetLow, DWORD offsetHigh, DWORD bytesLow, DWORD bytesHigh, long,
                  CSimpleSocket**) {
  VFSHANDLE* record = CheckVFSHandle(handle, __FUNCTION__);
  return record ? UnlockFile(record->hFile, offsetLow, offsetHigh, bytesLow, bytesHigh) : 0;
}

int VFSGetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME access, LPFILETIME write, long,
                   CSimpleSocket**) {
  VFSHANDLE* record = CheckVFSHandle(handle, __FUNCTION__);
  if (!record) return 0;
  // GetFileTime can throw a CException pointer; it is deleted here and the call reports 0.
  try {
    return GetFileTime(record->hFile, creation, access, write);
  } catch (CException* exception) {
    delete exception;
    return 0;
  }
}

// The path calls go straight to the emulated calls: no path-length check and no "||host/"
// handling.
int VFSCopyFile(const char* source, const char* target, int failIfExists, long, CSimpleSocket**) {
  return CopyFile(source, target, failIfExists);
}

int VFSDeleteFile(const char* path, long, CSimpleSocket**) { return DeleteFile(path); }

int VFSMoveFile(const char* from, const char* to, long, CSimpleSocket**) { return MoveFile(from, to); }

DWORD VFSGetFileAttributes(const char* path, long, CSimpleSocket**) { return GetFileAttributes(path); }

int VFSSetFileAttributes(const char* path, DWORD attributes, long, CSimpleSocket**) {
  return SetFileAttributes(path, attributes);
}

int VFSGetDiskFreeSpaceEx(const char* path, PULARGE_INTEGER freeForCaller, PULARGE_INTEGER total,
                          PULARGE_INTEGER totalFree, long, CSimpleSocket**) {
  return GetDiskFreeSpaceEx(path, freeForCaller, total, totalFree);
}

DWORD VFSGetTempFileName(const char* directory, const char* prefix, DWORD unique, char* out, long,
                         CSimpleSocket**) {
  return GetTempFileName(directory, prefix, unique, out);
}

int VFSGetTempPath(DWORD size, char* out, long, CSimpleSocket**) { return GetTempPath(size, out); }

int VFSFileExists(const char* path, LPWIN32_FIND_DATA, long, CSimpleSocket**) {
  // Existence is tested with access and F_OK; the find data is never filled, and a null path gives
  // 0.
  return path && access(path, F_OK) == 0 ? 1 : 0;
}

// Always reports the drive as writable, whatever the path.
int VFSIsDriveWriteable(const char*, int, long, CSimpleSocket**) { return 1; }

int VFSGetMountPoints(void*) {
  // The mount-point lookups are not implemented: they log an assert and return 0.
  LOG_ASSERT("VFSGetMountPoints not implemented");
  return 0;
}

int VFSGetMountPointFromFileName(const char*) {
  LOG_ASSERT("VFSGetMountPointFromFileName not implemented");
  return 0;
}

int VFSSubscribeForMountPoint(void*) {
  // Unlike the two lookups above, this reports success after the warning.
  LOG_WARNING("VFSSubscribeForMountPoint not implemented");
  return 1;
}
