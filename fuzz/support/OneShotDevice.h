// A device on a loopback port that answers the next connection's request
// (read up to its blank line) with the given bytes and closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace quorl_fuzz {

class OneShotDevice {
 public:
  OneShotDevice();
  ~OneShotDevice();
  unsigned short Port() const { return m_port; }
  // Serves one connection with reply on a thread; Join waits for it.
  void Serve(std::string reply);
  void Join();

 private:
  int m_listener = -1;
  unsigned short m_port = 0;
  std::thread m_thread;
};

}  // namespace quorl_fuzz
