#include "Common/TempFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CommonL/Clock.h"
#include "CommonL/Log.h"

namespace {

const char kTempDir[] = "/opt/Pelmora/QUORL/tmp";
const size_t kTempNameMax = 4096;
// Other recorder processes share the directory through the group; nobody
// else may plant files in it.
const mode_t kTempDirMode = 0775;
// Names taken by others before we give up.
const int kCreateAttempts = 1000;

bool IsDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool FormatTempName(const char* directory, const char* prefix, DWORD unique, char* buffer) {
  int n = snprintf(buffer, kTempNameMax, "%s/%s%u.$$$", directory, prefix != nullptr ? prefix : "", unique);
  return n >= 0 && static_cast<size_t>(n) < kTempNameMax;
}

}  // namespace

int GetTempPath(DWORD size, char* buffer) {
  const int required = static_cast<int>(sizeof kTempDir);
  if (buffer == nullptr || size < sizeof kTempDir) {
    LOG_ERROR("GetTempPath: no room: caller buffer size: %d, min required: %d", static_cast<int>(size), required);
    return 0;
  }
  // An existing directory is fine; an existing file of that name is not.
  if (mkdir(kTempDir, kTempDirMode) != 0 && !(errno == EEXIST && IsDirectory(kTempDir))) {
    LOG_ERROR("GetTempPath: fail to create dir: %s, err: %s:", kTempDir,
              strerror(errno == EEXIST ? ENOTDIR : errno));
    return 0;
  }
  memcpy(buffer, kTempDir, sizeof kTempDir);
  return required - 1;
}

DWORD GetTempFileName(const char* directory, const char* prefix, DWORD unique, char* buffer) {
  if (directory == nullptr || buffer == nullptr) {
    QUORL_IGNORED_ASSERT();
    return 0;
  }
  DWORD candidate = unique != 0 ? unique : static_cast<DWORD>(getTimestampNanosecs());
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt, ++candidate) {
    if (candidate == 0) continue;  // 0 means "choose one"
    if (!FormatTempName(directory, prefix, candidate, buffer)) {
      errno = ENAMETOOLONG;
      break;
    }
    if (unique != 0) return unique;
    // O_EXCL also refuses a symbolic link planted at the name.
    int fd = open(buffer, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return candidate;
    }
    if (errno != EEXIST) break;
  }
  LOG_ERROR("GetTempFileName: no file name in %s: %s", directory, strerror(errno));
  buffer[0] = '\0';
  return 0;
}

CString CreateTempFile() {
  char directory[sizeof kTempDir];
  char name[kTempNameMax];
  if (GetTempPath(sizeof directory, directory) == 0) return CString();
  if (GetTempFileName(directory, "tmp_", 0, name) == 0) return CString();
  return CString(name);
}
