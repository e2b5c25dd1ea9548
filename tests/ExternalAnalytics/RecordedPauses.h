// A device client that records the pauses its listener asks for before it
// reconnects (and still waits them out), for the tests of the back-off.
#pragma once

#include <mutex>
#include <vector>

namespace quorl_test {

template <class Client>
class RecordedPauses : public Client {
 public:
  // The pauses asked for, in order.
  std::vector<unsigned> Pauses() {
    std::lock_guard<std::mutex> guard(m_pausesLock);
    return m_pauses;
  }

 protected:
  bool PauseBeforeReconnect(unsigned ms) override {
    {
      std::lock_guard<std::mutex> guard(m_pausesLock);
      m_pauses.push_back(ms);
    }
    return Client::PauseBeforeReconnect(ms);
  }

 private:
  std::mutex m_pausesLock;
  std::vector<unsigned> m_pauses;
};

}  // namespace quorl_test
