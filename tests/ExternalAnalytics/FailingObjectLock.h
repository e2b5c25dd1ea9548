// A device client whose object lock, once armed, fails the next time it is
// taken again while already held, as an allocation failure inside the held
// region would; and the check that a failure left the lock free.
#pragma once

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "ExternalAnalytics/AnalyticsClient.h"

namespace quorl_test {

template <class Client>
class FailingObjectLock : public Client {
 public:
  CPtrArrayOf<AnalyticsObject>* LockAnalyticsObjects() override {
    if (m_held > 0 && m_armed.exchange(false)) throw std::bad_alloc();
    CPtrArrayOf<AnalyticsObject>* objects = Client::LockAnalyticsObjects();
    ++m_held;
    return objects;
  }
  void UnlockAnalyticsObjects() override {
    --m_held;
    Client::UnlockAnalyticsObjects();
  }
  void Arm() { m_armed = true; }

 private:
  std::atomic<bool> m_armed{false};
  std::atomic<int> m_held{0};
};

// Whether another thread can take the object lock (through ClearAnalyticsObjects,
// as the client's destruction does). A hold left on this thread is released
// afterwards, so a failing check still ends.
inline bool ObjectLockIsFree(AnalyticsClient& client) {
  std::atomic<bool> taken{false};
  std::thread other([&] {
    client.ClearAnalyticsObjects();
    taken = true;
  });
  for (int i = 0; i < 1000 && !taken; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bool free = taken;
  if (!free) client.UnlockAnalyticsObjects();
  other.join();
  return free;
}

}  // namespace quorl_test
