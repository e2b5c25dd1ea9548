/*
 * Runs a receiver on its own thread: build it through make, store Start's result, call Run only if
 * that result was 1, delete it, then set m_finished. Stop and the destructor signal the stop event
 * before joining, so Run can return.
 */
#include "ReceiverTestSupport.h"

#include <chrono>

#include "support/Polling.h"

namespace quorl_test {

ReceiverThread::ReceiverThread(Make make, StartFn start) {
  m_thread = std::thread([this, make, start] {
    std::unique_ptr<CLive555RtspClient> receiver(make(frames));
    int result = start(*receiver, stop.handle);
    m_started = result;
    if (result == 1) receiver->Run();
    receiver.reset();
    m_finished = true;
  });
}

ReceiverThread::~ReceiverThread() {
  stop.Signal();
  if (m_thread.joinable()) m_thread.join();
}

int ReceiverThread::WaitForStart(int timeoutMs) {
  WaitFor([&] { return m_started != -1; }, timeoutMs);
  return m_started;
}

bool ReceiverThread::WaitForFrames(const std::function<bool(FrameCollector&)>& enough, int timeoutMs) {
  return WaitFor([&] { return enough(frames); }, timeoutMs);
}

bool ReceiverThread::Stop(int timeoutMs) {
  stop.Signal();
  bool finished = WaitFor([&] { return m_finished.load(); }, timeoutMs);
  // Joins only once the thread has finished; after a timeout the thread stays joinable and the
  // destructor joins it.
  if (finished) m_thread.join();
  return finished;
}

bool ReceiverThread::StillRunningAfter(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return !m_finished;
}

}  // namespace quorl_test
