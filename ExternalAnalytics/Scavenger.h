// The scavenger: a worker that removes the metadata log's day folders older
// than the retention, once at start and then once an hour. Its settings are
// read from the registry at every pass.
#pragma once

#include "CommonL/CString.h"
#include "CommonL/Locks.h"
#include "CommonL/WinTypes.h"

class CVThread;

class CScavenger {
 public:
  CScavenger();
  ~CScavenger();
  CScavenger(const CScavenger&) = delete;
  CScavenger& operator=(const CScavenger&) = delete;

  // A running worker is stopped and joined first, so a pass runs at once.
  void Start();
  // Joins the worker: no pass runs after it returns. Removals already started
  // go on by themselves (destruction stops them).
  void Stop();

  unsigned ScavengerProc();
  // One pass: queues the removal of every day entry before the cut-off.
  void ScavengeUDPMeta();

  // The day text the retention keeps: today's local date minus days.
  static CString CutOffDay(long days);
  // An 8-digit day text ("%Y%m%d"): nothing else in the folder is ours.
  static bool IsDayName(const char* name);
  // The metadata folder with its trailing separator, or "" when it is not one
  // whose day entries may be removed (empty, relative, or the root itself).
  static CString UsableRoot(const CString& folder);

 private:
  static unsigned StartScavengerThread(void* scavenger);

  CVThread* m_worker = nullptr;
  // The worker's stop event, set before the worker starts: the worker must
  // not take the lock that Stop holds while it joins.
  HANDLE m_workerStop = nullptr;
  // Shared by the removal jobs of every pass: destruction sets it and waits a
  // bounded time for them. Made by the first Start.
  HANDLE m_removalStop = nullptr;
  CRITICAL_SECTION m_lock;
};
