// A receiver on a thread of its own, as its owners run it: Start, Run until
// the stop event, delete; frames collected on the way.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "RtspTestSupport.h"
#include "rtsp/Live555RtspClient.h"

namespace quorl_test {

class ReceiverThread {
 public:
  // make: builds the receiver (given the collector as context and callback);
  // start: calls its Start with the stop event.
  using Make = std::function<CLive555RtspClient*(FrameCollector&)>;
  using StartFn = std::function<int(CLive555RtspClient&, void* stopEvent)>;
  ReceiverThread(Make make, StartFn start);
  ~ReceiverThread();

  // Start's result once it returned, -1 before; waits at most timeoutMs.
  int WaitForStart(int timeoutMs = 10000);
  bool WaitForFrames(const std::function<bool(FrameCollector&)>& enough, int timeoutMs = 10000);
  // Signals the stop event and waits until the receiver was deleted; false
  // when that took longer than timeoutMs.
  bool Stop(int timeoutMs = 5000);
  // Whether Run is still going (or Start) after the time.
  bool StillRunningAfter(int ms);

  FrameCollector frames;
  StopEvent stop;

 private:
  std::atomic<int> m_started{-1};
  std::atomic<bool> m_finished{false};
  std::thread m_thread;
};

}  // namespace quorl_test
