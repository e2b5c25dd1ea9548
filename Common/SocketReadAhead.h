// What a socket has received from the kernel but not yet handed to a caller.
// Reading a block at a time spares a system call per byte of headers and
// lines; every receive of the socket takes from here first, so callers see
// the same bytes in the same order as if each had read the descriptor.
#pragma once

#include <sys/types.h>

class SocketReadAhead {
 public:
  static const int kBlockBytes = 8192;

  SocketReadAhead() = default;
  ~SocketReadAhead();
  SocketReadAhead(const SocketReadAhead&) = delete;
  SocketReadAhead& operator=(const SocketReadAhead&) = delete;

  int Held() const { return m_end - m_start; }
  // Copies up to size held bytes to out, keeping them for the next call when
  // peek is set; the number copied.
  int Take(void* out, int size, bool peek);
  char TakeByte() { return m_block[m_start++]; }
  // One recv of up to a block into the empty buffer; returns recv's result
  // (errno as recv left it). The block is allocated on first use.
  ssize_t Fill(int descriptor);
  // Drops what is held and frees the block (a closed connection keeps none).
  void Clear();

 private:
  char* m_block = nullptr;
  int m_start = 0;
  int m_end = 0;
};
