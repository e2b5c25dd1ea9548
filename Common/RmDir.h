// Removal of a directory tree, or of the regular files in it, as a job that
// runs at once on the caller's thread or in the background on its own worker.
// Every job in progress holds one of 1024 slots, so that all of them can be
// cancelled or awaited together.
#pragma once

#include <sys/types.h>

#include <atomic>

#include "CommonL/CString.h"
#include "CommonL/FindFile.h"
#include "CommonL/Locks.h"
#include "CommonL/Map.h"
#include "CommonL/WinTypes.h"

class CRmDir {
 public:
  static constexpr int kMaxPending = 1024;

  // Queues a removal of the entry the path names (its directories resolved,
  // a link in its place removed, never followed). Any spelling of "/",
  // relative paths, paths that end in "." or "..", empty or unterminated
  // paths are refused, and so is any request while all slots are taken. A
  // removal never crosses into another mounted file system. throttle is in bytes per
  // millisecond (0: full speed); exclusions are names separated by ";" that
  // stay wherever they occur in the tree. A background job ends early once its
  // stop event is set.
  static void RmDir(LPCTSTR path, HANDLE stopEvent, int recursive, int filesOnly, int asynchronous, int priority,
                    HANDLE* phThread, unsigned throttle, LPCTSTR exclusions);

  CRmDir(int slot, LPCTSTR path, HANDLE stopEvent, int recursive, int filesOnly, int asynchronous, int priority,
         HANDLE* phThread, unsigned throttle, LPCTSTR exclusions);
  virtual ~CRmDir();
  CRmDir(const CRmDir&) = delete;
  CRmDir& operator=(const CRmDir&) = delete;

  // The job's body: removes, sets the done event, then destroys the job under
  // c_oLock (the object is gone on return).
  void StartRmDir();
  // Runs the job at full speed from now on; returns the old throttle word.
  ULONGLONG DisableThrottling();

  // Waits, throttling switched off, until every pending job is done. Nothing
  // waits for a background job at unload or exit: its thread keeps the library
  // loaded until it has ended, however long one file-system call takes.
  static void WaitForPending();
  // Stops every pending job, then waits for them.
  static void CancelPending();
  // Sets the stop event that the jobs were queued with, then waits up to
  // timeoutMs until those jobs have ended; false when one still runs (it ends
  // on its own).
  static bool CancelJobsSharing(HANDLE stopEvent, DWORD timeoutMs);

  static CRmDir* c_arrPendingOperations[kMaxPending];
  // Never destroyed: at the exit a job may end after the static objects.
  static CClassLocker& c_oLock;

 private:
  static HANDLE NextPendingDoneEvent(HANDLE stopEvent);
  static bool WaitForJobs(HANDLE stopEvent, DWORD timeoutMs);
  bool StartBackground();
  void RunRmDirDirect();
  void RemoveDirect();
  void RunRmDir(const CString& path);
  void RemoveWalkedEntry(const CString& path, const WIN32_FIND_DATA& found);
  bool StopRequested();
  void ThrottleStep(ULONGLONG fileSize);

  CMapStringToPtr m_exclusions;
  int m_slot;
  bool m_background;  // on a thread of its own
  CString m_path;
  dev_t m_device;  // of the walked tree's top
  int m_recursive;
  int m_filesOnly;
  // Low half: the throttle; high half: the start tick. All ones while the
  // job's throttle step owns it.
  std::atomic<ULONGLONG> m_throttle;
  ULONGLONG m_totalSize;
  int m_fileCount;
  HANDLE m_stopEvent;
  HANDLE m_doneEvent;
  CString m_exclusionText;
};
