#include "Common/RmDir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "Common/StringTokenizer.h"
#include "CommonL/Clock.h"
#include "CommonL/Deadline.h"
#include "CommonL/Event.h"
#include "CommonL/FileOps.h"
#include "CommonL/Handle.h"
#include "CommonL/LibraryThread.h"
#include "CommonL/List.h"
#include "CommonL/Log.h"
#include "CommonL/LogRateLimit.h"
#include "CommonL/Wait.h"

namespace {
CClassLocker& MakeJobLock() {
  alignas(CClassLocker) static unsigned char storage[sizeof(CClassLocker)];
  return *new (storage) CClassLocker;
}
}  // namespace

CRmDir* CRmDir::c_arrPendingOperations[CRmDir::kMaxPending];
CClassLocker& CRmDir::c_oLock = MakeJobLock();

namespace {

constexpr UINT_PTR kMaxPathText = 4096;
constexpr int kWalkDescriptors = 64;
constexpr ULONGLONG kThrottleTaken = ~0ull;
constexpr int kFilesPerThrottleCheck = 16;

unsigned ThrottleOf(ULONGLONG word) { return static_cast<unsigned>(word); }
DWORD StartTickOf(ULONGLONG word) { return static_cast<DWORD>(word >> 32); }

// The directory's path as a glob pattern that matches only itself: names
// holding wildcards or a leading tilde must not widen the search.
CString GlobLiteral(const CString& path) {
  CString escaped;
  for (int i = 0; i < path.GetLength(); ++i) {
    char ch = path[i];
    if (ch == '\\' || ch == '*' || ch == '?' || ch == '[' || (ch == '~' && i == 0)) escaped += '\\';
    escaped += ch;
  }
  return escaped;
}

void RefuseRoot() { LOG_ERROR("Error: Try to delete the / file system"); }

// The entry the path names, its directories resolved through links, "." and
// ".." (the last name itself is never followed), so that no other spelling of
// "/" and no ".." reaches a removal. False when the request is refused or the
// directory holding the entry does not exist.
bool ResolveRemovalPath(const char* path, CString& resolved) {
  if (path[0] != '/') {
    LOG_ERROR("Error: refuse to delete a relative path: %s", path);
    return false;
  }
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  size_t slash = text.rfind('/');
  std::string name = text.substr(slash + 1);
  if (name.empty()) {
    RefuseRoot();
    return false;
  }
  if (name == "." || name == "..") {
    char* target = realpath(text.c_str(), nullptr);
    bool root = target && strcmp(target, "/") == 0;
    free(target);
    if (root)
      RefuseRoot();
    else
      LOG_ERROR("Error: refuse to delete a path that ends in . or ..: %s", path);
    return false;
  }
  char* parent = realpath(slash == 0 ? "/" : text.substr(0, slash).c_str(), nullptr);
  if (!parent) return false;
  std::string full = parent;
  free(parent);
  if (full != "/") full += '/';
  resolved = (full + name).c_str();
  return true;
}

// The stop event of the background job whose direct removal runs on this
// thread (nftw hands its callbacks no context); NULL for a job on the
// caller's thread.
thread_local HANDLE t_directRemovalStop;

bool DirectRemovalStopped() {
  return t_directRemovalStop && WaitForSingleObject(t_directRemovalStop, 0) == WAIT_OBJECT_0;
}

// A non-zero result ends the walk.
int RemoveAnyEntry(const char* path, const struct stat* status, int type, struct FTW* position) {
  if (DirectRemovalStopped()) return 1;
  if (type == FTW_DP || type == FTW_DNR) {
    if (rmdir(path) != 0) LOG_WARNING("Could not rmdir: %s", path);
  } else if (unlink(path) != 0) {
    LOG_WARNING("Could not remove file: %s", path);
  }
  return 0;
}

int RemoveRegularFile(const char* path, const struct stat* status, int type, struct FTW* position) {
  if (DirectRemovalStopped()) return 1;
  if (type == FTW_F && S_ISREG(status->st_mode) && unlink(path) != 0) LOG_WARNING("Could not remove file: %s", path);
  return 0;
}

// What "rm dir/*" removes: every entry directly inside whose name does not
// begin with a dot, except directories.
void RemoveFilesDirectlyInside(const CString& path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!dir) {
    if (fd >= 0) close(fd);
    LOG_WARNING("Could not remove file: %s/*", static_cast<LPCTSTR>(path));
    return;
  }
  while (dirent* entry = readdir(dir)) {
    if (DirectRemovalStopped()) break;
    if (entry->d_name[0] == '.') continue;
    struct stat status;
    if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) continue;
    if (unlinkat(fd, entry->d_name, 0) != 0)
      LOG_WARNING("Could not remove file: %s/%s", static_cast<LPCTSTR>(path), entry->d_name);
  }
  closedir(dir);
}

}  // namespace

CRmDir::CRmDir(int slot, LPCTSTR path, HANDLE stopEvent, int recursive, int filesOnly, int asynchronous,
               int priority, HANDLE* phThread, unsigned throttle, LPCTSTR exclusions)
    : m_exclusions(10),
      m_slot(slot),
      m_background(asynchronous != 0),
      m_path(path),
      m_device(0),
      m_recursive(recursive),
      m_filesOnly(filesOnly),
      m_throttle((ULONGLONG(GetTickCount()) << 32) | throttle),
      m_totalSize(0),
      m_fileCount(0),
      m_stopEvent(nullptr),
      m_doneEvent(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      m_exclusionText(exclusions ? exclusions : "") {
  if (phThread) LOG_ERROR("phThread parameter not supported yet.");
  if (stopEvent)
    DuplicateHandle(GetCurrentProcess(), stopEvent, GetCurrentProcess(), &m_stopEvent, 0, FALSE, 0);
  else
    m_stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

CRmDir::~CRmDir() {
  if (m_stopEvent) CloseHandle(m_stopEvent);
  if (m_doneEvent) CloseHandle(m_doneEvent);
  if (c_arrPendingOperations[m_slot] == this) c_arrPendingOperations[m_slot] = nullptr;
}

void CRmDir::RmDir(LPCTSTR path, HANDLE stopEvent, int recursive, int filesOnly, int asynchronous, int priority,
                   HANDLE* phThread, unsigned throttle, LPCTSTR exclusions) {
  if (phThread) LOG_ERROR("phThread not supported yet");
  if (IsBadStringPtr(path, kMaxPathText) || path[0] == '\0') return;
  CString resolved;
  if (!ResolveRemovalPath(path, resolved)) return;
  CAutoLock lock(c_oLock, TRUE);
  int slot = 0;
  while (slot < kMaxPending && c_arrPendingOperations[slot]) ++slot;
  if (slot == kMaxPending) return;
  CRmDir* job = new (std::nothrow)
      CRmDir(slot, resolved, stopEvent, recursive, filesOnly, asynchronous, priority, phThread, throttle, exclusions);
  if (!job) return;
  // Made while no descriptor was free, the job could be neither stopped nor
  // waited for: it does not run, and a later request removes the directory.
  if (!job->m_stopEvent || !job->m_doneEvent) {
    static LogRateLimit limit(kEventFailureReportMs);
    LOG_RATE_LIMITED(limit, LOGLEVEL_ERROR, "RmDir %s: no stop or done event, not started",
                     static_cast<LPCTSTR>(resolved));
    delete job;
    return;
  }
  c_arrPendingOperations[slot] = job;
  if (job->m_background) {
    // The job cannot end before the lock is released, so its thread may
    // delete it.
    if (!job->StartBackground()) delete job;
    return;
  }
  if (phThread) *phThread = nullptr;
  job->StartRmDir();
}

// Nothing waits for the thread at unload or exit: a file-system call that
// does not return holds the library, not the host.
bool CRmDir::StartBackground() {
  if (StartLibraryThread([this] { StartRmDir(); })) return true;
  static LogRateLimit limit(kEventFailureReportMs);
  LOG_RATE_LIMITED(limit, LOGLEVEL_ERROR, "RmDir %s: no thread, not started", static_cast<LPCTSTR>(m_path));
  return false;
}

void CRmDir::StartRmDir() {
  // Only a real directory is walked: a link in its place is removed as the
  // direct removal removes it, never entered.
  struct stat top;
  if (!m_exclusionText.IsEmpty() && lstat(m_path, &top) == 0 && S_ISDIR(top.st_mode)) {
    m_device = top.st_dev;
    CStringList names;
    CStringTokenizer::Explode(names, m_exclusionText, ";", 0, 0);
    POSITION position = names.GetHeadPosition();
    while (position) m_exclusions[names.GetNext(position)] = reinterpret_cast<void*>(1);
    RunRmDir(m_path);
  } else {
    RunRmDirDirect();
  }
  CAutoLock lock(c_oLock, TRUE);
  SetEvent(m_doneEvent);
  delete this;
}

void CRmDir::RunRmDirDirect() {
  // A stop ends a background job's removal early, so that nobody waiting for
  // the job waits for a whole tree of files.
  t_directRemovalStop = m_background ? m_stopEvent : nullptr;
  RemoveDirect();
  t_directRemovalStop = nullptr;
}

void CRmDir::RemoveDirect() {
  // A file system mounted inside the tree is not part of what is removed.
  const int walk = FTW_DEPTH | FTW_PHYS | FTW_MOUNT;
  if (m_recursive && !m_filesOnly) {
    nftw(m_path, RemoveAnyEntry, kWalkDescriptors, walk);
  } else if (m_recursive) {
    nftw(m_path, RemoveRegularFile, kWalkDescriptors, walk);
  } else if (m_filesOnly) {
    RemoveFilesDirectlyInside(m_path);
  } else if (rmdir(m_path) != 0) {
    LOG_WARNING("Could not rmdir: %s", static_cast<LPCTSTR>(m_path));
  }
}

bool CRmDir::StopRequested() { return WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0; }

void CRmDir::RunRmDir(const CString& path) {
  CString directory = path;
  if (directory.IsEmpty() || directory[directory.GetLength() - 1] != '/') directory += '/';
  // On the heap: deep trees recurse once per level on a worker's small stack.
  auto found = std::make_unique<WIN32_FIND_DATA>();
  HANDLE search = FindFirstFile(GlobLiteral(directory) + "*", found.get());
  if (!search) return;
  do {
    if (m_background && StopRequested()) break;
    CString name(found->cFileName);
    void* excluded;
    if (name == "." || name == ".." || m_exclusions.Lookup(name, excluded)) continue;
    RemoveWalkedEntry(directory, *found);
  } while (FindNextFile(search, found.get()));
  FindClose(search);
  if (!m_filesOnly) RemoveDirectory(directory);
}

void CRmDir::RemoveWalkedEntry(const CString& directory, const WIN32_FIND_DATA& found) {
  CString path = directory + found.cFileName;
  struct stat status;
  // The search follows links; a link to a directory is removed, never entered,
  // and a directory of another file system is left as it is.
  if (lstat(path, &status) == 0 && S_ISDIR(status.st_mode)) {
    if (m_recursive && status.st_dev == m_device) RunRmDir(path);
    return;
  }
  DeleteFile(path);
  ThrottleStep((ULONGLONG(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
}

void CRmDir::ThrottleStep(ULONGLONG fileSize) {
  ULONGLONG word = m_throttle.exchange(kThrottleTaken);
  if (ThrottleOf(word) == 0) {
    ULONGLONG taken = kThrottleTaken;
    m_throttle.compare_exchange_strong(taken, 0);
    return;
  }
  ++m_fileCount;
  m_totalSize += fileSize;
  if (m_fileCount % kFilesPerThrottleCheck == 0) {
    DWORD elapsed = GetTickCount() - StartTickOf(word);
    ULONGLONG target = m_totalSize / ThrottleOf(word);
    if (elapsed < target) {
      ULONGLONG wait = target - elapsed;
      WaitForSingleObject(m_stopEvent, wait >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(wait));
    }
  }
  ULONGLONG taken = kThrottleTaken;
  m_throttle.compare_exchange_strong(taken, word);
}

ULONGLONG CRmDir::DisableThrottling() { return m_throttle.exchange(0); }

// A reference to the done event of a pending job (switched to full speed)
// that shares the stop event, of any pending job when stopEvent is NULL; NULL
// when there is none.
HANDLE CRmDir::NextPendingDoneEvent(HANDLE stopEvent) {
  CAutoLock lock(c_oLock, TRUE);
  for (CRmDir* job : c_arrPendingOperations) {
    if (!job || (stopEvent && job->m_stopEvent != stopEvent)) continue;
    job->m_throttle.exchange(0);
    HANDLE done = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), job->m_doneEvent, GetCurrentProcess(), &done, 0, FALSE, 0))
      return done;
  }
  return nullptr;
}

// The lock is not held while waiting: a job takes it to finish.
bool CRmDir::WaitForJobs(HANDLE stopEvent, DWORD timeoutMs) {
  Deadline deadline(timeoutMs);
  while (HANDLE done = NextPendingDoneEvent(stopEvent)) {
    DWORD left = timeoutMs == INFINITE ? INFINITE : static_cast<DWORD>(deadline.RemainingMs());
    DWORD waited = WaitForSingleObject(done, left);
    CloseHandle(done);
    if (waited != WAIT_OBJECT_0) return false;
  }
  return true;
}

void CRmDir::WaitForPending() { WaitForJobs(nullptr, INFINITE); }

// A job given a stop event holds a duplicate, which is the same handle.
bool CRmDir::CancelJobsSharing(HANDLE stopEvent, DWORD timeoutMs) {
  if (!stopEvent) return true;
  SetEvent(stopEvent);
  return WaitForJobs(stopEvent, timeoutMs);
}

void CRmDir::CancelPending() {
  {
    CAutoLock lock(c_oLock, TRUE);
    for (CRmDir* job : c_arrPendingOperations)
      if (job) SetEvent(job->m_stopEvent);
  }
  WaitForPending();
}
