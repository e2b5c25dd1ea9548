#include "CommonL/Event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "CommonL/Log.h"
#include "CommonL/NamedObjects.h"
#include "CommonL/SysEvents.h"

namespace {

bool WriteSignal(int fd) {
  uint64_t one = 1;
  return write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

v_handle_t* CreateEventRecord(BOOL manualReset) {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    LOG_ERROR("CreateEvent: eventfd fail");
    return nullptr;
  }
  v_handle_t* handle = CreateHandleL(V_HANDLE_EVENT);
  if (!handle) {
    close(fd);
    return nullptr;
  }
  handle->poll.fd = fd;
  handle->poll.events = POLLIN;
  handle->manualReset = manualReset ? 1 : 0;
  return handle;
}

BOOL DestroyEvent(v_handle_t* handle, bool* keepRecord) {
  close(handle->poll.fd);
  return TRUE;
}

void EventSignalled(v_handle_t* handle, short) {
  if (!handle->manualReset) ResetEvent(handle);
}

const HandleOps kEventOps = {DestroyEvent, nullptr, false, EventSignalled};
const bool kRegistered = (RegisterHandleOps(V_HANDLE_EVENT, &kEventOps), true);

v_handle_t* CheckEvent(HANDLE event) {
  if (!event) QUORL_IGNORED_ASSERT();
  return CheckHandle(event, V_HANDLE_EVENT, "bad handle");
}

}  // namespace

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (attributes) LOG_ASSERT("CreateEvent: lpEventAttributes must be NULL");
  SetLastError(ERROR_SUCCESS);
  HANDLE handle;
  if (name) {
    bool global = strncmp(name, "Global", 6) == 0;
    handle = OpenOrCreateNamed(name, global ? GLOBAL_EVENTS_DIC : EVENTS_DIC,
                               [&] { return CreateEventRecord(manualReset); });
    if (!handle || GetLastError() == ERROR_ALREADY_EXISTS) return handle;
    if (initialState && global)
      LOG_WARNING(
          "For now we do not allow global event to have initial state signed.\n"
          "Remove this assertion or turn it into a warning once global events may start signalled.");
  } else {
    handle = CreateEventRecord(manualReset);
  }
  if (handle && initialState) SetEvent(handle);
  return handle;
}

BOOL SetEvent(HANDLE event) {
  v_handle_t* handle = CheckEvent(event);
  if (!handle) return FALSE;
  // A named event is set here as well as posted: the post reaches only
  // subscribed processes, and success must mean that the event is set.
  BOOL written = WriteSignal(handle->poll.fd);
  if (handle->name) SysEventsPost(handle->name);
  return written;
}

BOOL ResetEvent(HANDLE event) {
  v_handle_t* handle = CheckEvent(event);
  if (!handle) return FALSE;
  uint64_t counter;
  ssize_t n = read(handle->poll.fd, &counter, sizeof counter);
  if (n == 0 || n == static_cast<ssize_t>(sizeof counter) || (n < 0 && errno == EAGAIN)) return TRUE;
  LOG_WARNING("ResetEvent: read error: %s", strerror(errno));
  return FALSE;
}

void EnableGlobalEvents() { SysEventsInit(sysEventsHandler); }
void DisableGlobalEvents() { SysEventsEnd(); }

void sysEventsHandler(const char* name) {
  bool locked = WithNamedObject(name, GLOBAL_EVENTS_DIC, [](HANDLE handle) {
    if (handle)
      WriteSignal(static_cast<v_handle_t*>(handle)->poll.fd);
    else
      LOG_WARNING("Ignoring Global Event because handle to global dictionary is null");
  });
  if (!locked) LOG_ERROR("could not lock mutex");
}
