// The write-behind cache of the VFS: subscribed threads' writes collect in
// each handle's chain and a flusher thread writes them out. It exists from the
// first subscription with a non-zero "VFSHardCacheThreshold" to the last
// unsubscription, whose final flush writes everything and returns the handles
// to direct writes. A handle is with the flusher (listed, or being written by
// it) or with its writer, never with both. Lock order: c_clSubscriberLock
// before c_clThreadLock; a handle's mutex before c_clHandleLock, which is
// never held while a handle's mutex is taken or a file is written.
#pragma once

#include "ATLFileSystem/VFSHandle.h"
#include "CommonL/List.h"
#include "CommonL/Locks.h"
#include "CommonL/WinTypes.h"

class CVThread;

class CVFSCacheManager {
 public:
  static void Subscribe();
  static void Unsubscribe();
  static BOOL IsSubscribed();

  // 0 when the cache is full (the write fails). Once no flusher runs, the
  // handle returns to direct writes and the data is written at once.
  static int WriteToCache(VFSHANDLE* handle, const void* data, unsigned size);
  // Hands the handle to the flusher to be written and closed; 0 when no
  // flusher runs to take it.
  static int CloseHandle(VFSHANDLE* handle);
  static BOOL HasChain(VFSHANDLE* handle);
  // Writes the chain (without close, all but its last entry) and with close
  // closes the handle; the result of that close, else 1.
  static int WriteToDisk(VFSHANDLE* handle, int close);
  static void Flush(int all);
  static unsigned RunCacheFlusher(void* stopEvent);

  static void SetServerAvailable(const char*, int) {}
  static int IsServerAvailable(const char*) { return 0; }
  static void* GetSocket(const char*) { return nullptr; }

  static DWORD c_dwHardFlushThreshold;
  static DWORD c_dwCriticalThreshold;
  static DWORD c_dwSoftFlushThreshold;
  static DWORD c_dwCacheSize;
  static CVThread* c_pCacheFlusherThread;
  static CPtrList c_plThreadIDs;
  static CPtrList c_plCachedHandles;
  static CPtrList c_plHandlesToClose;
  static CPtrList c_plSockets;
  static CPtrList c_plAvailableServers;
  static HANDLE c_hFlushAllEvent;
  static HANDLE c_hCloseFileEvent;
  static HANDLE c_hCacheCriticalEvent;
  static CClassLocker c_clSubscriberLock;
  static CClassLocker c_clHandleLock;
  static CClassLocker c_clAvailableServersLock;
  static CClassLocker c_clThreadLock;

 private:
  static void Start();
  static void Stop();
  static VFSHANDLE* TakeHead(CPtrList& list);
  // The chain's first entry; without all, never its last one.
  static CVFSCacheEntry* TakeFirstEntry(VFSHANDLE* handle, int all);
  static bool WriteChain(VFSHANDLE* handle, int all);
  static void ReturnToDirectWrites(VFSHANDLE* handle);
  static void FlushFinal();
  static void ResetCritical();
  static void Release(unsigned bytes);
};
