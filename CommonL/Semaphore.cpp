/*
 * Backs Win32 semaphore handles with unnamed POSIX semaphores kept in the handle record. The ops
 * table is registered during static initialization, which lets the generic handle code destroy and
 * wait on semaphore handles. The public calls check the handle's type first and then work on
 * handle->u.semaphore.
 */
#include "CommonL/Semaphore.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "CommonL/Deadline.h"
#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "CommonL/Log.h"

namespace {

BOOL DestroySemaphore(v_handle_t* handle, bool* keepRecord) {
  sem_destroy(&handle->u.semaphore);
  return TRUE;
}

// Interrupted waits go on until the same deadline.
DWORD WaitSemaphore(v_handle_t* handle, DWORD milliseconds) {
  if (milliseconds == INFINITE) {
    int r;
    while ((r = sem_wait(&handle->u.semaphore)) != 0 && errno == EINTR) {
    }
    return r == 0 ? WAIT_OBJECT_0 : WAIT_FAILED;
  }
  Deadline deadline(milliseconds);
  int r;
  // The deadline is fixed once, before the loop, on the monotonic clock. A retry after EINTR
  // therefore waits only for what remains, and a wall-clock change does not stretch the wait.
  while ((r = sem_clockwait(&handle->u.semaphore, CLOCK_MONOTONIC, &deadline.At())) != 0 && errno == EINTR) {
  }
  if (r == 0) return WAIT_OBJECT_0;
  if (errno == ETIMEDOUT) return WAIT_TIMEOUT;
  if (errno == EINVAL)
    LOG_ERROR("bad semaphore handle");
  else
    LOG_ERROR("error: %s", strerror(errno));
  return WAIT_FAILED;
}

const HandleOps kSemaphoreOps = {DestroySemaphore, WaitSemaphore, false, nullptr};
const bool kRegistered = (RegisterHandleOps(V_HANDLE_SEMAPHORE, &kSemaphoreOps), true);

v_handle_t* CheckSemaphore(HANDLE semaphore) {
  return CheckHandle(semaphore, V_HANDLE_SEMAPHORE, "bad semaphore handle");
}

}  // namespace

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (name) LOG_ERROR("Named Semaphore not supported");
  v_handle_t* handle = CreateHandleL(V_HANDLE_SEMAPHORE);
  if (!handle) return nullptr;
  // A negative count, or one above INT_MAX, is refused before sem_init. The record is then freed,
  // so no half-made handle is ever returned.
  if (initialCount < 0 || initialCount > INT_MAX ||
      sem_init(&handle->u.semaphore, 0, static_cast<unsigned>(initialCount)) != 0) {
    LOG_ERROR("Fail to create native semaphore");
    FreeHandleRecord(handle);
    return nullptr;
  }
  return handle;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  if (previousCount) LOG_ERROR("Previous count value not available");
  if (releaseCount <= 0) LOG_ERROR("lReleaseCount must be > 0");
  v_handle_t* handle = CheckSemaphore(semaphore);
  if (!handle) return FALSE;
  // Posts one at a time, and a failure partway returns FALSE with the earlier posts kept. A count
  // of zero or below posts nothing and, after its log, returns TRUE.
  for (LONG i = 0; i < releaseCount; ++i)
    if (sem_post(&handle->u.semaphore) != 0) return FALSE;
  return TRUE;
}

DWORD WaitForSemaphore(HANDLE semaphore, DWORD milliseconds) {
  v_handle_t* handle = CheckSemaphore(semaphore);
  return handle ? WaitSemaphore(handle, milliseconds) : WAIT_FAILED;
}
