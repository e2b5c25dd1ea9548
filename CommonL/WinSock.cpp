/*
 * Implements the WinSock entry points over BSD sockets. Setup and cleanup do almost nothing, and
 * socket creation and accept add close-on-exec. Receive and send both go through Transfer, which
 * builds an iovec array from the WSABUF list and makes one recvmsg or sendmsg call. Every failure
 * goes through Fail, which logs strerror and stores a WinSock code as the last error.
 */
#include "CommonL/WinSock.h"

#include <sys/uio.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "CommonL/LastError.h"
#include "CommonL/Log.h"

namespace {

// EAGAIN is passed through as its own errno value, not a WSA code. Any errno not listed, including
// 0 and EMSGSIZE, becomes WSAECONNABORTED.
DWORD LastErrorFromErrno(int error) {
  switch (error) {
    case EFAULT: return WSAEFAULT;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EAGAIN: return EAGAIN;
    default: return WSAECONNABORTED;
  }
}

// Returns -1 so that callers can return Fail(...) directly.
int Fail(const char* call, int error) {
  LOG_ERROR("%s errno: %s", call, strerror(error));
  SetLastError(LastErrorFromErrno(error));
  return -1;
}

// Moves one message through every buffer the caller gave; transfer is
// recvmsg or sendmsg.
int Transfer(const char* call, ssize_t (*transfer)(int, msghdr*, int), int socket, LPWSABUF buffers, DWORD count,
             DWORD* done, int flags, bool zeroIsFailure) {
  if (buffers == nullptr || count == 0) {
    QUORL_IGNORED_ASSERT();
    return Fail(call, EFAULT);
  }
  // The count is refused before the copy, because vectors is a fixed IOV_MAX array on the stack.
  if (count > IOV_MAX) return Fail(call, EMSGSIZE);
  struct iovec vectors[IOV_MAX];
  for (DWORD i = 0; i < count; ++i) vectors[i] = {buffers[i].buf, buffers[i].len};
  struct msghdr message = {};
  message.msg_iov = vectors;
  message.msg_iovlen = count;
  ssize_t n = transfer(socket, &message, flags);
  // A zero-byte send passes error 0, which maps to WSAECONNABORTED.
  if (n < 0 || (n == 0 && zeroIsFailure)) return Fail(call, n < 0 ? errno : 0);
  // *done is written only on success, truncated to DWORD.
  if (done != nullptr) *done = DWORD(n);
  return 0;
}

ssize_t ReceiveFrom(int socket, msghdr* message, int flags) { return recvmsg(socket, message, flags); }

ssize_t SendTo(int socket, msghdr* message, int flags) { return sendmsg(socket, message, flags); }

}  // namespace

int WSAStartup(WORD version, LPWSADATA data) {
  // WSAEFAULT is the result itself here; the last error is not set.
  if (data == nullptr) return WSAEFAULT;
  data->wVersion = version;
  return 0;
}

int WSACleanup() { return 0; }

int WSASocket(int family, int type, int protocol, LPVOID, UINT, DWORD) {
  // Only the first three arguments are used.
  return socket(family, type | SOCK_CLOEXEC, protocol);
}

int WSAAccept(int socket, struct sockaddr* address, socklen_t* addressLength, LPCONDITIONPROC, UINT_PTR) {
  return accept4(socket, address, addressLength, SOCK_CLOEXEC);
}

int WSARecv(int socket, LPWSABUF buffers, DWORD count, DWORD* received, DWORD* flags, LPVOID, LPVOID) {
  // The flags are read but never written back.
  return Transfer("WSARecv", ReceiveFrom, socket, buffers, count, received, flags ? int(*flags) : 0, false);
}

int WSASend(int socket, LPWSABUF buffers, DWORD count, DWORD* sent, DWORD flags, LPVOID, LPVOID) {
  // A peer that has gone must give an error, not a SIGPIPE that ends the host.
  return Transfer("WSASend", SendTo, socket, buffers, count, sent, int(flags) | MSG_NOSIGNAL, true);
}
