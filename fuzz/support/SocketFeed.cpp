#include "support/SocketFeed.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "Common/SimpleSocket.h"

namespace quorl_fuzz {

SocketFeed::SocketFeed(const uint8_t* data, size_t size) : m_socket(new CSimpleSocket) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
  int buffer = 4 * kMaxSocketFeed;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(fds[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) abort();  // larger than kMaxSocketFeed: the target must refuse it first
    sent += static_cast<size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);
  m_peer = fds[1];
  m_socket->SetTimeOut(1000);
  m_socket->Attach(fds[0], 0);
}

SocketFeed::~SocketFeed() {
  m_socket.reset();
  close(m_peer);
}

}  // namespace quorl_fuzz
