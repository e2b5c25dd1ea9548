#include "Common/SocketReadAhead.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>

SocketReadAhead::~SocketReadAhead() { delete[] m_block; }

int SocketReadAhead::Take(void* out, int size, bool peek) {
  int count = size < Held() ? size : Held();
  if (count <= 0) return 0;
  memcpy(out, m_block + m_start, count);
  if (!peek) m_start += count;
  return count;
}

ssize_t SocketReadAhead::Fill(int descriptor) {
  if (!m_block) m_block = new (std::nothrow) char[kBlockBytes];
  if (!m_block) {
    errno = ENOMEM;
    return -1;
  }
  m_start = m_end = 0;
  ssize_t received = recv(descriptor, m_block, kBlockBytes, 0);
  if (received > 0) m_end = static_cast<int>(received);
  return received;
}

void SocketReadAhead::Clear() {
  delete[] m_block;
  m_block = nullptr;
  m_start = m_end = 0;
}
