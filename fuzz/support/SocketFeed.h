// A CSimpleSocket connected over loopback TCP whose peer has sent exactly the
// given bytes and then closed its sending side: readers see the bytes, then
// the end of the stream, and never wait on a time-out. What the socket sends
// is accepted and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class CSimpleSocket;

namespace quorl_fuzz {

class SocketFeed {
 public:
  SocketFeed(const uint8_t* data, size_t size);
  ~SocketFeed();
  SocketFeed(const SocketFeed&) = delete;
  SocketFeed& operator=(const SocketFeed&) = delete;
  CSimpleSocket& Socket() { return *m_socket; }

 private:
  std::unique_ptr<CSimpleSocket> m_socket;
  int m_peer = -1;
};

// The largest input a socket target accepts: the peer writes it all before
// the reader starts, so it must fit the socket's buffer.
constexpr size_t kMaxSocketFeed = 96 * 1024;

}  // namespace quorl_fuzz
