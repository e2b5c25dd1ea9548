/*
 * Emulates Winsock event objects on top of poll. WSAEventSelect binds an event to one socket,
 * makes that socket non-blocking and fills the handle's poll entry. The registered callback stores
 * the returned poll bits, and WSAEnumNetworkEvents later turns them into FD_* events for the
 * selected set.
 */
#include "CommonL/SocketEvent.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "CommonL/Log.h"

namespace {

// Closing the event leaves the bound socket open.
BOOL DestroySocketEvent(v_handle_t* handle, bool* keepRecord) { return TRUE; }

void SocketEventSignalled(v_handle_t* handle, short returnedEvents) {
  handle->u.socketEvent.returnedEvents = returnedEvents;
}

const HandleOps kSocketEventOps = {DestroySocketEvent, nullptr, false, SocketEventSignalled};
const bool kRegistered = (RegisterHandleOps(V_HANDLE_SOCKET_EVENT, &kSocketEventOps), true);

bool IsSocketEvent(WSAEVENT event) {
  return IsLiveHandle(event) && static_cast<v_handle_t*>(event)->type == V_HANDLE_SOCKET_EVENT;
}

// Binds the event to its socket on first use; refuses any other socket later.
bool BindSocket(v_handle_t* handle, int socket) {
  auto& state = handle->u.socketEvent;
  if (state.firstUse) {
    // The socket is made non-blocking only on first use; later selects on the same socket only
    // change the events.
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
      LOG_ERROR("ioctl() failed for fd: %d, ret = %d, errno: %s", socket, -1, strerror(errno));
      return false;
    }
    state.socket = socket;
    state.firstUse = 0;
  } else if (state.socket != socket) {
    LOG_ERROR("event already using socket %d (given: %d)", state.socket, socket);
    return false;
  }
  return true;
}

}  // namespace

WSAEVENT WSACreateEvent() {
  v_handle_t* handle = CreateHandleL(V_HANDLE_SOCKET_EVENT);
  if (!handle) return nullptr;
  handle->u.socketEvent.socket = -1;
  handle->u.socketEvent.firstUse = 1;
  return handle;
}

int WSAEventSelect(int socket, WSAEVENT event, long networkEvents) {
  // A null event with no events asks for nothing and succeeds at once.
  if (!event && networkEvents == 0) return 0;
  if (socket < 0) {
    LOG_ERROR("socket = -1");
    SetLastError(WSAENOTSOCK);
    return -1;
  }
  v_handle_t* handle = CheckHandle(event, V_HANDLE_SOCKET_EVENT, "bad handle");
  if (!handle) return -1;
  if (!BindSocket(handle, socket)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  handle->u.socketEvent.networkEvents = networkEvents;
  handle->poll.fd = socket;
  // Every selection polls for input; POLLOUT is asked for only when FD_WRITE is selected.
  handle->poll.events = (networkEvents & FD_WRITE) ? (POLLIN | POLLOUT) : POLLIN;
  return 0;
}

int WSAEnumNetworkEvents(int socket, WSAEVENT event, LPWSANETWORKEVENTS networkEvents) {
  if (!networkEvents) {
    QUORL_IGNORED_ASSERT();
    return -1;
  }
  // The output is zeroed before any check, so each failure leaves no events and no error codes.
  memset(networkEvents, 0, sizeof *networkEvents);
  if (!IsSocketEvent(event)) {
    LOG_ERROR("error: expecting socket event");
    return -1;
  }
  auto& state = static_cast<v_handle_t*>(event)->u.socketEvent;
  if (state.socket != socket) {
    LOG_ERROR("socket mismatch: given: %d, event handle has: %d", socket, state.socket);
    LOG_ERROR("obj 0x%p", event);
    return -1;
  }
  int socketError = 0;
  socklen_t length = sizeof socketError;
  // SO_ERROR reads and clears the socket's pending error. Any nonzero error marks each reported
  // event with WSAENETDOWN rather than the error itself.
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &socketError, &length) != 0) {
    LOG_ERROR("fail to read socket error");
    return -1;
  }

  long selected = state.networkEvents, reported = 0;
  // Example: with FD_READ|FD_CLOSE selected and POLLIN|POLLOUT returned, POLLIN reports FD_READ.
  // Because FD_WRITE was not reported, POLLOUT reports FD_CLOSE.
  auto report = [&](long bit, int position) {
    reported |= bit;
    if (socketError) networkEvents->iErrorCode[position] = WSAENETDOWN;
  };
  if (state.returnedEvents & POLLIN) {
    if (selected & FD_ACCEPT) report(FD_ACCEPT, FD_ACCEPT_BIT);
    if (selected & FD_READ) report(FD_READ, FD_READ_BIT);
  }
  if (state.returnedEvents & POLLOUT) {
    if (selected & FD_WRITE) report(FD_WRITE, FD_WRITE_BIT);
    // When both are selected and the socket is writable, only FD_WRITE is reported.
    if ((selected & FD_CLOSE) && !(reported & FD_WRITE)) reported |= FD_CLOSE;
    // The close error is set whenever FD_CLOSE is selected and an error is pending, even when
    // FD_CLOSE itself was not reported.
    if ((selected & FD_CLOSE) && socketError) networkEvents->iErrorCode[FD_CLOSE_BIT] = WSAENETDOWN;
  }
  networkEvents->lNetworkEvents = reported;
  return 0;
}

BOOL WSACloseEvent(WSAEVENT event) { return CloseHandle(event); }
