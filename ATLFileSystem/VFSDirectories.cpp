// VFS searches and directories: listing, nested creation, queued removal.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstring>

#include "ATLFileSystem/VFSApi.h"
#include "Common/RmDir.h"
#include "CommonL/LastError.h"
#include "CommonL/Log.h"

namespace {

// Mode for every level that is created; mkdir still applies the process umask to it.
constexpr mode_t kDirectoryMode = 0760;
constexpr int kRemovalPriority = 3;

// An existing level counts as made, so a partly present path is completed rather than refused.
bool MakeLevel(const char* path) { return mkdir(path, kDirectoryMode) == 0 || errno == EEXIST; }

// RmDir throttles in bytes per millisecond; a small non-zero rate stays a throttle.
unsigned ThrottlePerMillisecond(unsigned bytesPerSecond) {
  // A zero rate stays zero; otherwise, for example, 500 bytes/s divides to 0 and is raised to 1,
  // and 2500 gives 2.
  if (bytesPerSecond == 0) return 0;
  unsigned perMs = bytesPerSecond / 1000;
  return perMs ? perMs : 1;
}

}  // namespace

HANDLE VFSFindFirstFile(const char* pattern, LPWIN32_FIND_DATA findData, long timeout, CSimpleSocket**) {
  // If the search fails the record is freed here, so the caller gets either a live search handle
  // or NULL.
  VFSHANDLE* record = AllocateVFSHandle(timeout);
  if (!record) return nullptr;
  record->hFile = FindFirstFile(pattern, findData);
  // Both NULL and INVALID_HANDLE_VALUE count as failure, and either one is reported to the caller
  // as NULL.
  if (!record->hFile || record->hFile == INVALID_HANDLE_VALUE) {
    record->hFile = nullptr;
    FreeVFSHandle(record);
    return nullptr;
  }
  // VFSFindClose frees the record once this count drops to zero.
  record->lOpenCount = 1;
  return record;
}

int VFSFindNextFile(HANDLE handle, LPWIN32_FIND_DATA findData, long, CSimpleSocket**) {
  VFSHANDLE* record = CheckVFSHandle(handle, __FUNCTION__);
  return record ? FindNextFile(record->hFile, findData) : 0;
}

int VFSFindClose(HANDLE handle, long, CSimpleSocket**) {
  VFSHANDLE* record = CheckVFSHandle(handle, __FUNCTION__);
  if (!record) return 0;
  BOOL closed = FindClose(record->hFile);
  // When FindClose fails the record is kept, so the handle stays valid.
  if (closed && --record->lOpenCount <= 0) FreeVFSHandle(record);
  return closed;
}

int VFSDirExists(const char* path, long, CSimpleSocket**) {
  DIR* directory = path ? opendir(path) : nullptr;
  if (directory) {
    closedir(directory);
    return 1;
  }
  // A missing path returns 0 silently; any other opendir error, such as a path that is a file, is
  // logged.
  if (path && errno != ENOENT) LOG_ERROR("opendir: error %s\n", strerror(errno));
  return 0;
}

int VFSCreateNestedDirectory(const char* path, LPSECURITY_ATTRIBUTES attributes, long, CSimpleSocket**) {
  if (attributes) LOG_WARNING("lpSecurityAttributes ignored");
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // An existing directory succeeds at once, before any copying.
  if (VFSDirExists(path)) return 1;
  if (!FitsVFSPath(path)) return 0;
  char copy[VFS_PATH_SIZE];
  strcpy(copy, path);
  size_t length = strlen(copy);
  // One trailing slash is dropped so the final mkdir names the last level; "/" alone is kept.
  if (length > 1 && copy[length - 1] == '/') copy[length - 1] = '\0';
  // The search starts after the first character so a leading '/' gives no empty prefix: "/a/b/c"
  // makes "/a" and "/a/b" here, then "/a/b/c" below.
  for (char* slash = strchr(copy + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
    *slash = '\0';
    // The slash is put back before the result is checked, so copy stays whole for the next strchr.
    bool made = MakeLevel(copy);
    *slash = '/';
    if (!made) return 0;
  }
  // Unlike the inner levels, an EEXIST for the last level returns 0.
  return mkdir(copy, kDirectoryMode) == 0 ? 1 : 0;
}

// Behaves exactly like nested creation, so every missing parent is made as well.
int VFSCreateDirectory(const char* path, LPSECURITY_ATTRIBUTES attributes, long timeout, CSimpleSocket** sockets) {
  return VFSCreateNestedDirectory(path, attributes, timeout, sockets);
}

int VFSRemoveDirectory(const char* path, int recursive, unsigned bytesPerSecond, HANDLE stopEvent, HANDLE* thread,
                       const char* exclusions, long, CSimpleSocket**) {
  CRmDir::RmDir(path, stopEvent, recursive, 0, 1, kRemovalPriority, thread, ThrottlePerMillisecond(bytesPerSecond),
                exclusions);
  return 1;
}

int VFSDeleteFiles(const char* path, unsigned bytesPerSecond, HANDLE stopEvent, const char* exclusions, long,
                   CSimpleSocket**) {
  // Differs from VFSRemoveDirectory: recursive is 0, the next flag is 1, and no thread handle is
  // asked for.
  CRmDir::RmDir(path, stopEvent, 0, 1, 1, kRemovalPriority, nullptr, ThrottlePerMillisecond(bytesPerSecond),
                exclusions);
  return 1;
}
