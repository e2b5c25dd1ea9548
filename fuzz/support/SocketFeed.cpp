#include "support/SocketFeed.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Common/SimpleSocket.h"

namespace quorl_fuzz {

namespace {

// Room for the whole input on both sides, so the peer can write it all
// before the reader starts.
const int kBufferBytes = 4 * static_cast<int>(kMaxSocketFeed);

void SetBuffers(int fd) {
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kBufferBytes, sizeof kBufferBytes);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kBufferBytes, sizeof kBufferBytes);
}

// One loopback listener for the whole run; accepted sockets inherit its buffers.
int Listener(sockaddr_in* address) {
  static sockaddr_in bound = {};
  static int listener = [] {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SetBuffers(fd);
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof bound;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
      abort();
    return fd;
  }();
  *address = bound;
  return listener;
}

// Waits for fd to be ready; libFuzzer's own timers may interrupt the wait.
bool WaitFor(int fd, short events) {
  struct pollfd entry = {fd, events, 0};
  int ready;
  do ready = poll(&entry, 1, 1000);
  while (ready < 0 && errno == EINTR);
  return ready == 1;
}

// An interrupted connect goes on in the background: wait for its end.
void ConnectOrDie(int fd, const sockaddr_in& address) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
  int error = errno;
  socklen_t length = sizeof error;
  if (error == EINTR && WaitFor(fd, POLLOUT) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
      error == 0)
    return;
  fprintf(stderr, "SocketFeed: connect: %s\n", strerror(error));
  abort();
}

void SendAllOrDie(int fd, const uint8_t* data, size_t size) {
  for (size_t sent = 0; sent < size;) {
    ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    // Larger than the buffers hold: the target must refuse it first.
    if (n < 0 && errno != EAGAIN && errno != EINTR) abort();
    if (!WaitFor(fd, POLLOUT)) abort();
  }
}

}  // namespace

// A TCP connection on the loopback address, so the socket knows its peer's
// address and port as it does for a device (the HTTP client names the host).
SocketFeed::SocketFeed(const uint8_t* data, size_t size) : m_socket(new CSimpleSocket) {
  sockaddr_in address;
  int listener = Listener(&address);
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) abort();
  SetBuffers(client);
  ConnectOrDie(client, address);
  do m_peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  while (m_peer < 0 && errno == EINTR);
  if (m_peer < 0) abort();
  SendAllOrDie(m_peer, data, size);
  shutdown(m_peer, SHUT_WR);
  m_socket->SetTimeOut(1000);
  m_socket->Attach(client, 1);
}

SocketFeed::~SocketFeed() {
  // The peer resets the connection, so neither side waits in TIME_WAIT: a long
  // run opens millions of these and would run out of ports.
  struct linger reset = {1, 0};
  setsockopt(m_peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(m_peer);
  m_socket.reset();
}

}  // namespace quorl_fuzz
