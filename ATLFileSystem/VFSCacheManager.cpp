#include "ATLFileSystem/VFSCacheManager.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "ATLFileSystem/VFSApi.h"
#include "ATLFileSystem/VFSCacheEntry.h"
#include "Common/Registry.h"
#include "Common/VThread.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "CommonL/Wait.h"

DWORD CVFSCacheManager::c_dwHardFlushThreshold = 0;
DWORD CVFSCacheManager::c_dwCriticalThreshold = 0;
DWORD CVFSCacheManager::c_dwSoftFlushThreshold = 0;
DWORD CVFSCacheManager::c_dwCacheSize = 0;
CVThread* CVFSCacheManager::c_pCacheFlusherThread = nullptr;
CPtrList CVFSCacheManager::c_plThreadIDs(10);
CPtrList CVFSCacheManager::c_plCachedHandles(10);
CPtrList CVFSCacheManager::c_plHandlesToClose(10);
CPtrList CVFSCacheManager::c_plSockets(10);
CPtrList CVFSCacheManager::c_plAvailableServers(10);
HANDLE CVFSCacheManager::c_hFlushAllEvent = nullptr;
HANDLE CVFSCacheManager::c_hCloseFileEvent = nullptr;
HANDLE CVFSCacheManager::c_hCacheCriticalEvent = nullptr;
CClassLocker CVFSCacheManager::c_clSubscriberLock;
CClassLocker CVFSCacheManager::c_clHandleLock;
CClassLocker CVFSCacheManager::c_clAvailableServersLock;
CClassLocker CVFSCacheManager::c_clThreadLock;

namespace {

constexpr int kFlusherPriority = 4;
const char kCriticalEventName[] = "d8ae6ecc-3ef1-4812-a767-60f8886e1439";
// Set while a flusher runs to take handles: from its start to the moment its
// final flush holds no handle any more. Guarded by c_clHandleLock.
bool g_flusherAccepting = false;

// The kernel's id: GetCurrentThreadId gives 0 on every thread this layer did
// not start, which would make all of those one subscriber.
void* ThreadKey() { return reinterpret_cast<void*>(static_cast<uintptr_t>(syscall(SYS_gettid))); }

}  // namespace

void CVFSCacheManager::Subscribe() {
  CAutoLock subscribers(c_clSubscriberLock, 1);
  if (c_plThreadIDs.IsEmpty()) {
    CAutoLock thread(c_clThreadLock, 1);
    CRegistry registry(2, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    c_dwHardFlushThreshold = registry.ReadIntValue("VFSHardCacheThreshold", 0);
    c_dwCriticalThreshold = registry.ReadIntValue("VFSCriticalCacheThreshold", 0);
    c_dwSoftFlushThreshold = registry.ReadIntValue("VFSSoftCacheThreshold", 0);
    if (c_dwHardFlushThreshold) Start();
  }
  if (c_dwHardFlushThreshold) c_plThreadIDs.AddTail(ThreadKey());
}

void CVFSCacheManager::Unsubscribe() {
  CAutoLock subscribers(c_clSubscriberLock, 1);
  POSITION position = c_plThreadIDs.Find(ThreadKey());
  if (position) c_plThreadIDs.RemoveAt(position);
  if (!c_plThreadIDs.IsEmpty()) return;
  CAutoLock thread(c_clThreadLock, 1);
  Stop();
}

BOOL CVFSCacheManager::IsSubscribed() {
  CAutoLock subscribers(c_clSubscriberLock, 1);
  return c_plThreadIDs.Find(ThreadKey()) != NULL;
}

void CVFSCacheManager::Start() {
  {
    CAutoLock handles(c_clHandleLock, 1);
    c_hFlushAllEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    c_hCloseFileEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    c_hCacheCriticalEvent = CreateEvent(nullptr, TRUE, FALSE, kCriticalEventName);
    g_flusherAccepting = true;
  }
  c_pCacheFlusherThread = new CVThread();
  // The flusher is handed its stop event: without one it could not be stopped.
  HANDLE stop = c_pCacheFlusherThread->GetStopEvent();
  if (stop && c_pCacheFlusherThread->StartThread(RunCacheFlusher, stop, kFlusherPriority, "QUORL")) return;
  CAutoLock handles(c_clHandleLock, 1);
  g_flusherAccepting = false;
}

void CVFSCacheManager::Stop() {
  if (!c_pCacheFlusherThread) return;
  // The flusher writes out every handle it holds before it ends.
  delete c_pCacheFlusherThread;
  c_pCacheFlusherThread = nullptr;
  CAutoLock handles(c_clHandleLock, 1);
  for (HANDLE* event : {&c_hFlushAllEvent, &c_hCloseFileEvent, &c_hCacheCriticalEvent}) {
    ::CloseHandle(*event);
    *event = nullptr;
  }
}

int CVFSCacheManager::WriteToCache(VFSHANDLE* handle, const void* data, unsigned size) {
  // An empty write must not list a handle that has no chain to flush.
  if (size == 0) return 1;
  // Held from the test of the flusher to the append: the flusher lists the
  // handle before it can see the data, so nothing is left behind.
  CAutoLock chain(handle->csChain, 1);
  bool caching;
  {
    CAutoLock handles(c_clHandleLock, 1);
    caching = g_flusherAccepting;
    if (caching) {
      if (c_dwCacheSize >= c_dwHardFlushThreshold) {
        if (c_dwCacheSize > c_dwCriticalThreshold && c_hCacheCriticalEvent) SetEvent(c_hCacheCriticalEvent);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
      if (!c_plCachedHandles.Find(handle)) c_plCachedHandles.AddTail(handle);
      c_dwCacheSize += size;
      if (c_dwCacheSize >= c_dwSoftFlushThreshold && c_hFlushAllEvent) SetEvent(c_hFlushAllEvent);
      if (c_dwCacheSize > c_dwCriticalThreshold && c_hCacheCriticalEvent) SetEvent(c_hCacheCriticalEvent);
    }
  }
  if (!caching) {
    // No flusher is left to write the chain: the handle writes directly.
    ReturnToDirectWrites(handle);
    return VFSWriteFileDirect(handle, data, size, nullptr, nullptr);
  }
  CVFSCacheEntry::Append(handle->pCacheHead, static_cast<const BYTE*>(data), size);
  return 1;
}

int CVFSCacheManager::CloseHandle(VFSHANDLE* handle) {
  CAutoLock handles(c_clHandleLock, 1);
  if (!g_flusherAccepting) return 0;
  POSITION cached = c_plCachedHandles.Find(handle);
  if (cached) c_plCachedHandles.RemoveAt(cached);
  if (!c_plHandlesToClose.Find(handle)) c_plHandlesToClose.AddTail(handle);
  SetEvent(c_hCloseFileEvent);
  return 1;
}

BOOL CVFSCacheManager::HasChain(VFSHANDLE* handle) {
  CAutoLock chain(handle->csChain, 1);
  return handle->pCacheHead != nullptr;
}

CVFSCacheEntry* CVFSCacheManager::TakeFirstEntry(VFSHANDLE* handle, int all) {
  CAutoLock chain(handle->csChain, 1);
  CVFSCacheEntry* first = handle->pCacheHead;
  // The last entry of an open file may still grow.
  if (!first || (!all && !first->m_pNext)) return nullptr;
  handle->pCacheHead = first->m_pNext;
  first->m_pNext = nullptr;
  return first;
}

void CVFSCacheManager::Release(unsigned bytes) {
  CAutoLock handles(c_clHandleLock, 1);
  c_dwCacheSize = bytes < c_dwCacheSize ? c_dwCacheSize - bytes : 0;
}

bool CVFSCacheManager::WriteChain(VFSHANDLE* handle, int all) {
  bool written = true;
  while (CVFSCacheEntry* entry = TakeFirstEntry(handle, all)) {
    DWORD count = 0;
    if (entry->m_dwFill && !VFSWriteFileDirect(handle, entry->m_data, entry->m_dwFill, &count, nullptr))
      written = false;
    Release(entry->m_dwFill);
    delete entry;
  }
  return written;
}

void CVFSCacheManager::ResetCritical() {
  CAutoLock handles(c_clHandleLock, 1);
  if (c_dwCacheSize <= c_dwCriticalThreshold && c_hCacheCriticalEvent) ResetEvent(c_hCacheCriticalEvent);
}

int CVFSCacheManager::WriteToDisk(VFSHANDLE* handle, int close) {
  bool written;
  if (close) {
    // The whole chain under the handle's lock: a closing writer waits for it.
    CAutoLock chain(handle->csChain, 1);
    written = WriteChain(handle, 1);
  } else {
    written = WriteChain(handle, 0);
  }
  int result = 1;
  if (close) result = VFSCloseHandle(handle) && written ? 1 : 0;
  ResetCritical();
  return result;
}

void CVFSCacheManager::ReturnToDirectWrites(VFSHANDLE* handle) {
  {
    CAutoLock chain(handle->csChain, 1);
    WriteChain(handle, 1);
    handle->bCached = 0;
  }
  ResetCritical();
}

VFSHANDLE* CVFSCacheManager::TakeHead(CPtrList& list) {
  CAutoLock handles(c_clHandleLock, 1);
  return list.IsEmpty() ? nullptr : static_cast<VFSHANDLE*>(list.RemoveHead());
}

void CVFSCacheManager::Flush(int all) {
  if (all)
    while (VFSHANDLE* handle = TakeHead(c_plCachedHandles)) WriteToDisk(handle, 0);
  while (VFSHANDLE* handle = TakeHead(c_plHandlesToClose)) WriteToDisk(handle, 1);
}

void CVFSCacheManager::FlushFinal() {
  for (;;) {
    VFSHANDLE* handle = nullptr;
    bool close = false;
    {
      // The flusher stops taking handles only once it holds none, in the same
      // step: a handle is with the flusher or with its writer, never both.
      CAutoLock handles(c_clHandleLock, 1);
      if (!c_plHandlesToClose.IsEmpty()) {
        handle = static_cast<VFSHANDLE*>(c_plHandlesToClose.RemoveHead());
        close = true;
      } else if (!c_plCachedHandles.IsEmpty()) {
        handle = static_cast<VFSHANDLE*>(c_plCachedHandles.RemoveHead());
      } else {
        g_flusherAccepting = false;
        return;
      }
    }
    if (close)
      WriteToDisk(handle, 1);
    else
      ReturnToDirectWrites(handle);
  }
}

unsigned CVFSCacheManager::RunCacheFlusher(void* stopEvent) {
  HANDLE events[3] = {static_cast<HANDLE>(stopEvent), c_hFlushAllEvent, c_hCloseFileEvent};
  for (;;) {
    DWORD signalled = WaitForMultipleObjects(3, events, FALSE, INFINITE);
    if (signalled == 1)
      Flush(1);
    else if (signalled == 2)
      Flush(0);
    else
      break;
  }
  FlushFinal();
  CAutoLock servers(c_clAvailableServersLock, 1);
  c_plSockets.RemoveAll();
  c_plAvailableServers.RemoveAll();
  return 0;
}

void VFSInitialize(int subscribe) {
  if (subscribe) CVFSCacheManager::Subscribe();
}

void VFSUninitialize() { CVFSCacheManager::Unsubscribe(); }
