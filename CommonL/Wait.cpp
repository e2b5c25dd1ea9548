#include "CommonL/Wait.h"

#include <cerrno>
#include <vector>

#include "CommonL/Deadline.h"
#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "CommonL/Log.h"

namespace {

const DWORD kStackPollEntries = 16;

bool IsPollable(const v_handle_t* handle) {
  return handle->type == V_HANDLE_EVENT || handle->type == V_HANDLE_SOCKET_EVENT;
}

// Polls until an entry is ready or the deadline has passed; an interrupting
// signal does not end the wait, which goes on with the time that is left.
int PollUntil(struct pollfd* entries, DWORD count, bool endless, const Deadline& deadline) {
  for (;;) {
    int r = poll(entries, count, endless ? -1 : deadline.RemainingMs());
    if (r >= 0 || errno != EINTR) return r;
  }
}

const int kNoneTaken = -1, kNoneReported = -2;

// The lowest ready entry whose handle this wait takes. Every waiter on an
// auto-reset event wakes when it is set, but only one may take it: the others
// find it taken and must wait on.
int TakeReported(const struct pollfd* entries, DWORD count, const HANDLE* handles) {
  int result = kNoneReported;
  for (DWORD i = 0; i < count; ++i) {
    if (!(entries[i].revents & (POLLIN | POLLOUT))) continue;
    auto* handle = static_cast<v_handle_t*>(handles[i]);
    const HandleOps* ops = GetHandleOps(handle->type);
    result = kNoneTaken;
    if (ops->tryTake && !ops->tryTake(handle)) continue;
    if (ops->signalled) ops->signalled(handle, entries[i].revents);
    return static_cast<int>(i);
  }
  return result;
}

DWORD WaitAlone(v_handle_t* handle, DWORD milliseconds) {
  return GetHandleOps(handle->type)->waitAlone(handle, milliseconds);
}

// The first of the handles that is signalled now, read from memory; -1 when
// none is. Only for handles whose kinds all keep their state in memory.
int TakeFirstSignalled(DWORD count, const HANDLE* handles) {
  for (DWORD i = 0; i < count; ++i) {
    auto* handle = static_cast<v_handle_t*>(handles[i]);
    if (handle && GetHandleOps(handle->type)->tryTake(handle)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0) {
    LOG_WARNING("WaitForMultipleObjects: bad nCount == 0");
    return WAIT_FAILED;
  }
  if (count > MAXIMUM_WAIT_OBJECTS) {
    LOG_WARNING("WaitForMultipleObjects: bad nCount = %d, max is %d", int(count), MAXIMUM_WAIT_OBJECTS);
    return WAIT_FAILED;
  }
  if (!handles) {
    QUORL_IGNORED_ASSERT();
    return WAIT_FAILED;
  }
  if (waitAll == TRUE) LOG_ASSERT("WaitForMultipleObjects: bWaitAll == TRUE not supported");

  struct pollfd stackEntries[kStackPollEntries] = {};
  std::vector<struct pollfd> heapEntries;
  struct pollfd* entries = stackEntries;
  if (count > kStackPollEntries) {
    heapEntries.resize(count);
    entries = heapEntries.data();
  }

  bool allInMemory = true;
  for (DWORD i = 0; i < count; ++i) {
    auto* handle = static_cast<v_handle_t*>(handles[i]);
    entries[i].fd = -1;  // a NULL entry can never be signalled
    if (!handle) continue;
    if (IsLiveHandle(handle) && handle->type == V_HANDLE_MUTEX) {
      if (count == 1) return WaitAlone(handle, milliseconds);
      LOG_ERROR("WaitObject call for mutex must have a single handle");
      return WAIT_FAILED;
    }
    if (!IsLiveHandle(handle) || !IsPollable(handle)) {
      LOG_ERROR("bad handle position %d, bat type %d", int(i), IsLiveHandle(handle) ? int(handle->type) : -1);
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    entries[i].fd = handle->poll.fd;
    entries[i].events = handle->poll.events;
    allInMemory = allInMemory && GetHandleOps(handle->type)->tryTake;
  }

  // Checks of stop events with no time-out are frequent: when every handle
  // keeps its state in memory, a signalled one is found without a poll.
  if (allInMemory) {
    int taken = TakeFirstSignalled(count, handles);
    if (taken >= 0) return WAIT_OBJECT_0 + taken;
    if (milliseconds == 0) return WAIT_TIMEOUT;
  }

  // A time-out of 0x80000000 or more (INFINITE among them) has no end.
  bool endless = static_cast<int>(milliseconds) < 0;
  Deadline deadline(endless ? 0 : milliseconds);
  for (;;) {
    int ready = PollUntil(entries, count, endless, deadline);
    if (ready < 0) return WAIT_FAILED;
    if (ready == 0) return WAIT_TIMEOUT;
    int taken = TakeReported(entries, count, handles);
    if (taken >= 0) return WAIT_OBJECT_0 + taken;
    if (taken == kNoneReported) break;
  }
  LOG_ERROR("WaitForMultipleObjects: Could not find reported eventent");
  return WAIT_FAILED;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (!IsLiveHandle(handle)) {
    LOG_ERROR("bad handle");
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  auto* record = static_cast<v_handle_t*>(handle);
  const HandleOps* ops = GetHandleOps(record->type);
  if (ops && ops->waitAlone && !ops->waitAloneInMultipleWaits) return ops->waitAlone(record, milliseconds);
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WSAWaitForMultipleEvents(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                               BOOL alertable) {
  return WaitForMultipleObjects(count, handles, waitAll, milliseconds);
}
