// What the RTSP client and receiver tests share: a thread's scheduler and
// silent environment, a manual-reset stop event, and frames collected from
// the frame callback.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/SystemSeam.h"
#include "rtsp/BasicTaskScheduler.h"
#include "rtsp/DebugUsageEnvironment.h"

namespace quorl_test {

struct StopEvent {
  StopEvent() : handle(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
  ~StopEvent() { CloseHandle(handle); }
  void Signal() { SetEvent(handle); }
  HANDLE handle;
};

struct RtspLoop {
  RtspLoop() : scheduler(BasicTaskScheduler::createNew(10000)), env(DebugUsageEnvironment::createNew(*scheduler)) {
    scheduler->SetStopEvent(stop.handle);
  }
  ~RtspLoop() {
    env->reclaim();
    delete scheduler;
  }
  // Runs the loop until done() holds or the time is up; false on time-out.
  template <class Done>
  bool RunUntil(Done done, int timeoutMs = 5000);

  StopEvent stop;
  BasicTaskScheduler* scheduler;
  DebugUsageEnvironment* env;
};

struct Frame {
  std::string data;
  unsigned mediaType;
  unsigned index;
  unsigned short tag;
};

// Collects what a frame callback receives; the context is the collector.
class FrameCollector {
 public:
  static void CallBack(void* context, unsigned char* data, unsigned size, unsigned mediaType,
                       unsigned subsessionIndex, unsigned presentationTimeMs, unsigned short frameTag);
  std::vector<Frame> Frames();
  std::vector<Frame> FramesOf(unsigned mediaType);
  size_t Count();

 private:
  std::mutex m_lock;
  std::vector<Frame> m_frames;
};

// A minimal SDP with the given media sections (each "m=..." plus attributes).
std::string SdpWith(const std::vector<std::string>& media);

// The host-name resolver for one scope: every name under ".test" is
// 127.0.0.1, and while held no lookup of one answers (a resolver that does not
// answer) until Release. Other names go to the system's resolver, uncounted.
class ScopedResolver {
 public:
  explicit ScopedResolver(bool held);
  ~ScopedResolver();  // releases what still waits
  ScopedResolver(const ScopedResolver&) = delete;
  ScopedResolver& operator=(const ScopedResolver&) = delete;
  void Release();
  bool Released();
  int Lookups();  // lookups begun
  bool WaitForLookups(int n, int timeoutMs = 5000);

 private:
  static int Lookup(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result);
  struct State;
  static State& Shared();
  ScopedSystemSeam m_seam;
};

}  // namespace quorl_test

template <class Done>
bool quorl_test::RtspLoop::RunUntil(Done done, int timeoutMs) {
  struct Context {
    Done* done;
    char volatile* watch;
    BasicTaskScheduler* scheduler;
    TaskToken token;
    std::chrono::steady_clock::time_point deadline;
  };
  char volatile watch = 0;
  Context context{&done, &watch, scheduler, nullptr,
                  std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)};
  // Poll the condition every 5 ms from the loop itself.
  struct Poller {
    static void Run(void* data) {
      Context* c = static_cast<Context*>(data);
      if ((*c->done)() || std::chrono::steady_clock::now() > c->deadline) {
        *c->watch = 1;
        c->token = nullptr;
        return;
      }
      c->token = c->scheduler->scheduleDelayedTask(5000, Run, data);
    }
  };
  context.token = scheduler->scheduleDelayedTask(0, Poller::Run, &context);
  scheduler->doEventLoop(&watch);
  scheduler->unscheduleDelayedTask(context.token);
  return done();
}
