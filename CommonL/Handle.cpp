#include "CommonL/Handle.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "CommonL/LastError.h"
#include "CommonL/Log.h"
#include "CommonL/NamedObjects.h"

namespace {

// Zero-initialised before any static constructor runs, so registration from
// static initialisers in other files is safe.
const HandleOps* g_handleOps[V_HANDLE_TYPE_COUNT];

v_handle_t process_handle = {V_HANDLE_MAGIC, V_HANDLE_PROCESS};
thread_local v_handle_t gt_thread_handle;

// Process and thread records are statics: never counted, never freed.
bool IsUncounted(const v_handle_t* handle) {
  return handle->type == V_HANDLE_PROCESS || handle->type == V_HANDLE_THREAD;
}

int DropReference(v_handle_t* handle) {
  if (handle->name) return ReleaseNamedReference(handle);
  return __atomic_sub_fetch(&handle->refCount, 1, __ATOMIC_SEQ_CST);
}

}  // namespace

void RegisterHandleOps(v_handle_type_t type, const HandleOps* ops) { g_handleOps[type] = ops; }

const HandleOps* GetHandleOps(uint32_t type) { return type < V_HANDLE_TYPE_COUNT ? g_handleOps[type] : nullptr; }

v_handle_t* CreateHandleL(v_handle_type_t type) {
  auto* handle = static_cast<v_handle_t*>(calloc(1, sizeof(v_handle_t)));
  if (!handle) {
    LOG_ERROR("no memo");
    return nullptr;
  }
  handle->magic = V_HANDLE_MAGIC;
  handle->type = type;
  handle->poll.fd = -1;
  handle->refCount = 1;
  return handle;
}

void FreeHandleRecord(v_handle_t* handle) {
  handle->magic = 0;  // a stale copy of the pointer now fails every check
  free(handle->name);
  free(handle);
}

bool IsLiveHandle(HANDLE handle) { return handle && static_cast<v_handle_t*>(handle)->magic == V_HANDLE_MAGIC; }

v_handle_t* CheckHandle(HANDLE handle, v_handle_type_t type, const char* message) {
  auto* record = static_cast<v_handle_t*>(handle);
  if (!IsLiveHandle(handle) || record->type != type) {
    LOG_ERROR("%s", message);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return record;
}

BOOL CloseHandle(HANDLE handle) {
  if (!handle) return TRUE;
  auto* record = static_cast<v_handle_t*>(handle);
  if (!IsLiveHandle(handle)) {
    LOG_ERROR("bad handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (IsUncounted(record)) return TRUE;
  const HandleOps* ops = GetHandleOps(record->type);
  if (!ops) {
    LOG_ERROR("bad handle type");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int left = DropReference(record);
  if (left > 0) return TRUE;
  if (left < 0) {
    LOG_WARNING("CloseHandle %p called more times than should", handle);
    return FALSE;
  }
  bool keepRecord = false;
  BOOL result = ops->destroy(record, &keepRecord);
  if (!keepRecord) FreeHandleRecord(record);
  return result;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD desiredAccess, BOOL inheritHandle, DWORD options) {
  if (desiredAccess != 0) LOG_ERROR("dwDesiredAccess must be zero");
  if (inheritHandle) LOG_ERROR("bInheritHandle must be FALSE");
  if (options != 0) LOG_ERROR("dwOptions must be DUPLICATE_SAME_ACCESS");
  if (sourceProcess != targetProcess) LOG_ERROR("hSourceProcessHandle and hTargetProcessHandle must be equal");
  if (!IsLiveHandle(source)) {
    LOG_ERROR("bad handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* record = static_cast<v_handle_t*>(source);
  if (record->type == V_HANDLE_SOCKET_EVENT) {
    LOG_ERROR("Socket event handle can not be duplicated.");
    return FALSE;
  }
  if (!target) {
    QUORL_IGNORED_ASSERT();
    return FALSE;
  }
  __atomic_add_fetch(&record->refCount, 1, __ATOMIC_SEQ_CST);
  *target = source;
  return TRUE;
}

HANDLE GetCurrentProcess() {
  // Every thread that duplicates a handle asks at once, and a forked child
  // must see its own id: each call stores it, atomically.
  __atomic_store_n(&process_handle.u.processId, getpid(), __ATOMIC_RELAXED);
  return &process_handle;
}

void PopulateThreadHandle() {
  gt_thread_handle.magic = V_HANDLE_MAGIC;
  gt_thread_handle.type = V_HANDLE_THREAD;
  gt_thread_handle.poll.fd = -1;
  gt_thread_handle.u.thread.threadId = static_cast<pid_t>(syscall(SYS_gettid));
  gt_thread_handle.u.thread.thread = pthread_self();
}

v_handle_t* GetCurrentThreadRecord() { return &gt_thread_handle; }
