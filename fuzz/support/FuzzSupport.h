// What every fuzz target shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorl_fuzz {

// Journal entries below the assertion level and the console echo are off: a
// run makes millions of inputs, most of them rightly refused with a log line.
void QuietLog();

// A listening TCP socket on 127.0.0.1 and an ephemeral port (flags: extra
// socket type flags such as SOCK_NONBLOCK); aborts when none can be had.
int ListenOnLoopback(unsigned short& port, int flags = 0);

inline std::string Text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace quorl_fuzz
