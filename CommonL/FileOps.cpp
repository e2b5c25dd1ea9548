#include "CommonL/FileOps.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "CommonL/LastError.h"
#include "CommonL/Log.h"

namespace {

const char* const kDefaultFreeSpaceDirectory = "/opt/Pelmora/QUORL";
constexpr size_t kCopyBlock = 2048;

struct FreeSpaceError {
  int error;
  const char* message;  // NULL: not logged
  DWORD code;
};

const FreeSpaceError kFreeSpaceErrors[] = {
    {ENOENT, nullptr, ERROR_DIRECTORY_NOT_SUPPORTED},
    {EINTR, "This call was interrupted by a signal.", ERROR_INVALID_DATA},
    {EIO, "An I/O error.", ERROR_INVALID_DATA},
    {ENOMEM, "Insufficient kernel memory was available.", ERROR_NOT_ENOUGH_MEMORY},
    {EACCES, "Search permission is denied", ERROR_ACCESS_DENIED},
    {EFAULT, "Buf or path points to an invalid address.", ERROR_INVALID_PARAMETER},
    {ENOTDIR, "A component of the path prefix of path is not a directory.", ERROR_DIRECTORY_NOT_SUPPORTED},
    {ENAMETOOLONG, "path is too long.", ERROR_DIRECTORY_NOT_SUPPORTED},
    {ENOSYS, "The file system does not support this call.", ERROR_INVALID_DATA},
    {ELOOP, "Too many symbolic links.", ERROR_INVALID_DATA},
    {EOVERFLOW, "Values were too large .", ERROR_INVALID_DATA},
};

void ReportFreeSpaceError(int error) {
  SetLastError(ERROR_INVALID_DATA);
  for (const FreeSpaceError& entry : kFreeSpaceErrors) {
    if (entry.error != error) continue;
    if (entry.message) LOG_ERROR("%s", entry.message);
    SetLastError(entry.code);
    return;
  }
  LOG_ERROR("Unknown error.");
}

void Store(PULARGE_INTEGER out, ULONGLONG value) {
  if (out) out->QuadPart = value;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Copies until the end of the source; false when a read or a write fails.
bool CopyDescriptor(int from, int to, LPCSTR source, LPCSTR target) {
  char block[kCopyBlock];
  for (;;) {
    ssize_t got = read(from, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return true;
    if (got < 0) {
      LOG_ERROR("could not read from: %s", source);
      return false;
    }
    if (!WriteAll(to, block, static_cast<size_t>(got))) {
      LOG_ERROR("could not write to: %s", target);
      return false;
    }
  }
}

}  // namespace

DWORD GetFileAttributes(LPCSTR path) {
  struct stat status;
  if (!path || stat(path, &status) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(status.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISREG(status.st_mode)) return FILE_ATTRIBUTE_NORMAL;
  return 0;
}

BOOL SetFileAttributes(LPCSTR path, DWORD attributes) {
  LOG_WARNING("SetFileAttributes does nothing for Linux.");
  return TRUE;
}

BOOL DeleteFile(LPCSTR path) {
  if (path && remove(path) == 0) return TRUE;
  LOG_WARNING("fail to delete: %s", path ? path : "(null)");
  return FALSE;
}

BOOL MoveFile(LPCSTR from, LPCSTR to) {
  if (from && to && rename(from, to) == 0) return TRUE;
  LOG_WARNING("Fail rename:%s to %s", from ? from : "(null)", to ? to : "(null)");
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

BOOL CopyFile(LPCSTR source, LPCSTR target, BOOL failIfExists) {
  if (!source || !target) {
    QUORL_IGNORED_ASSERT();
    return FALSE;
  }
  struct stat status;
  if (failIfExists && stat(target, &status) == 0) {
    LOG_ERROR("new file exist: %s", target);
    return FALSE;
  }
  int from = open(source, O_RDONLY | O_CLOEXEC);
  if (from < 0) {
    LOG_ERROR("could not open to read: %s", source);
    return FALSE;
  }
  int to = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (to < 0) {
    LOG_ERROR("could not open to write: %s", target);
    close(from);
    return FALSE;
  }
  bool copied = CopyDescriptor(from, to, source, target);
  close(from);
  if (close(to) != 0 && copied) {
    LOG_ERROR("could not write to: %s", target);
    copied = false;
  }
  return copied ? TRUE : FALSE;
}

BOOL CreateDirectory(LPCSTR path, LPSECURITY_ATTRIBUTES attributes) {
  if (path && mkdir(path, 0777) == 0) return TRUE;
  SetLastError(path && errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND);
  return FALSE;
}

BOOL RemoveDirectory(LPCSTR path) {
  if (path && rmdir(path) == 0) return TRUE;
  SetLastError(ERROR_PATH_NOT_FOUND);
  return FALSE;
}

UINT GetSystemDirectory(LPSTR buffer, UINT size) {
  if (!buffer || size < 2) {
    QUORL_IGNORED_ASSERT();
    return 0;
  }
  strcpy(buffer, "/");
  return 1;
}

BOOL GetDiskFreeSpaceEx(LPCSTR directory, PULARGE_INTEGER freeBytesForCaller, PULARGE_INTEGER totalBytes,
                        PULARGE_INTEGER totalFreeBytes) {
  struct statvfs status;
  if (statvfs(directory ? directory : kDefaultFreeSpaceDirectory, &status) != 0) {
    ReportFreeSpaceError(errno);
    return FALSE;
  }
  ULONGLONG block = status.f_frsize;
  Store(freeBytesForCaller, block * status.f_bavail);
  Store(totalBytes, block * status.f_blocks);
  Store(totalFreeBytes, block * status.f_bfree);
  return TRUE;
}

BOOL IsBadStringPtr(LPCSTR text, UINT_PTR maxLength) {
  if (!text) return TRUE;
  return strnlen(text, maxLength) == maxLength ? TRUE : FALSE;
}

BOOL WildCardMatch(LPCSTR name, LPCSTR pattern) {
  if (!name || !pattern) return FALSE;
  const size_t n = strlen(name);
  const size_t m = strlen(pattern);
  const size_t width = m + 1;
  // matched[i * width + j]: the first i name characters match the first j
  // pattern characters.
  std::vector<char> matched((n + 1) * width, 0);
  matched[0] = 1;
  for (size_t j = 1; j <= m && pattern[j - 1] == '*'; ++j) matched[j] = 1;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      char p = pattern[j - 1];
      if (p == '*')
        matched[i * width + j] = matched[i * width + j - 1] || matched[(i - 1) * width + j];
      else if (p == '?' || p == name[i - 1])
        matched[i * width + j] = matched[(i - 1) * width + j - 1];
    }
  }
  return matched[n * width + m] ? TRUE : FALSE;
}
