#include "rtsp/BasicTaskScheduler.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SchedulerDeleter {
  void operator()(BasicTaskScheduler* scheduler) const { delete scheduler; }
};
using SchedulerPtr = std::unique_ptr<BasicTaskScheduler, SchedulerDeleter>;

struct EventCloser {
  void operator()(void* event) const { CloseHandle(event); }
};
using EventPtr = std::unique_ptr<void, EventCloser>;

void CountRun(void* counter) { ++*static_cast<int*>(counter); }

TEST(BasicTaskScheduler, StopFromAnotherThreadWakesASleepingLoop) {
  // A granularity of 10 s: only the stop event's descriptor can end the wait early.
  SchedulerPtr scheduler(BasicTaskScheduler::createNew(10000000));
  EventPtr stop(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  scheduler->SetStopEvent(stop.get());

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(stop.get());
  });
  auto started = Clock::now();
  scheduler->doEventLoop();
  auto elapsed = Clock::now() - started;
  stopper.join();
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

class CountingScheduler : public BasicTaskScheduler {
 public:
  CountingScheduler() : BasicTaskScheduler(10000) {}
  void SingleStep(unsigned maxDelayTime) override {
    ++steps;
    BasicTaskScheduler::SingleStep(maxDelayTime);
  }
  int steps = 0;
};

TEST(BasicTaskScheduler, IdleLoopWithStopEventDoesNotWakeEveryGranule) {
  CountingScheduler scheduler;
  EventPtr stop(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  scheduler.SetStopEvent(stop.get());
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SetEvent(stop.get());
  });
  scheduler.doEventLoop();
  stopper.join();
  // Woken every 10 ms this would be some twenty steps; the stop ends the one sleep.
  EXPECT_LE(scheduler.steps, 3);
}

TEST(BasicTaskScheduler, SignalledStopEventRunsNoStepWhateverTheWatchVariable) {
  SchedulerPtr scheduler(BasicTaskScheduler::createNew());
  EventPtr stop(CreateEvent(nullptr, TRUE, TRUE, nullptr));
  scheduler->SetStopEvent(stop.get());
  int runs = 0;
  scheduler->scheduleDelayedTask(0, CountRun, &runs);
  char watch = 0;
  scheduler->doEventLoop(&watch);
  scheduler->doEventLoop(nullptr);
  EXPECT_EQ(0, runs);
}

void SetWatch(void* watch) { *static_cast<char*>(watch) = 1; }

TEST(BasicTaskScheduler, WithoutStopEventOnlyTheWatchVariableEndsTheLoop) {
  SchedulerPtr scheduler(BasicTaskScheduler::createNew());
  scheduler->SetStopEvent(nullptr);
  char watch = 0;
  int runs = 0;
  scheduler->scheduleDelayedTask(1000, CountRun, &runs);
  scheduler->scheduleDelayedTask(20000, SetWatch, &watch);
  scheduler->doEventLoop(&watch);
  EXPECT_EQ(1, runs);
  EXPECT_EQ(1, watch);
}

std::vector<int>* g_order = nullptr;
void Record(void* id) { g_order->push_back(static_cast<int>(reinterpret_cast<intptr_t>(id))); }

TEST(BasicTaskScheduler, DelayedTasksRunInDueOrderAndCancelledOnesNever) {
  SchedulerPtr scheduler(BasicTaskScheduler::createNew());
  std::vector<int> order;
  g_order = &order;
  scheduler->scheduleDelayedTask(30000, Record, reinterpret_cast<void*>(3));
  TaskToken cancelled = scheduler->scheduleDelayedTask(10000, Record, reinterpret_cast<void*>(99));
  scheduler->scheduleDelayedTask(5000, Record, reinterpret_cast<void*>(1));
  scheduler->scheduleDelayedTask(20000, Record, reinterpret_cast<void*>(2));
  scheduler->unscheduleDelayedTask(cancelled);
  EXPECT_EQ(nullptr, cancelled);
  scheduler->unscheduleDelayedTask(cancelled);  // a cleared token is ignored
  char watch = 0;
  scheduler->scheduleDelayedTask(40000, SetWatch, &watch);
  scheduler->doEventLoop(&watch);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
}

struct Rescheduler {
  TaskScheduler* scheduler;
  int runs = 0;
};
void RescheduleSelf(void* data) {
  auto* self = static_cast<Rescheduler*>(data);
  ++self->runs;
  self->scheduler->scheduleDelayedTask(0, RescheduleSelf, self);
}

TEST(BasicTaskScheduler, TaskThatReschedulesItselfAtOnceRunsOncePerStep) {
  SchedulerPtr scheduler(BasicTaskScheduler::createNew());
  Rescheduler rescheduler{scheduler.get()};
  scheduler->scheduleDelayedTask(0, RescheduleSelf, &rescheduler);
  for (int i = 0; i < 3; ++i) scheduler->SingleStep(1000);
  EXPECT_EQ(3, rescheduler.runs);
}

struct SocketHit {
  int fd;
  int calls = 0;
  int mask = 0;
};
void OnReadable(void* data, int mask) {
  auto* hit = static_cast<SocketHit*>(data);
  ++hit->calls;
  hit->mask = mask;
  char buffer[16];
  (void)!read(hit->fd, buffer, sizeof buffer);
}

TEST(BasicTaskScheduler, ReadableSocketReachesItsHandlerUntilTurnedOff) {
  SchedulerPtr scheduler(BasicTaskScheduler::createNew());
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  SocketHit hit{pair[0]};
  scheduler->turnOnBackgroundReadHandling(pair[0], OnReadable, &hit);
  ASSERT_EQ(1, write(pair[1], "x", 1));
  scheduler->SingleStep(100000);
  EXPECT_EQ(1, hit.calls);
  EXPECT_EQ(SOCKET_READABLE, hit.mask);

  scheduler->turnOffBackgroundReadHandling(pair[0]);
  ASSERT_EQ(1, write(pair[1], "y", 1));
  scheduler->SingleStep(1000);
  EXPECT_EQ(1, hit.calls);
  close(pair[0]);
  close(pair[1]);
}

TEST(BasicTaskScheduler, ClosedDescriptorIsDroppedFromTheLoop) {
  SchedulerPtr scheduler(BasicTaskScheduler::createNew());
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  SocketHit hit{pair[0]};
  scheduler->turnOnBackgroundReadHandling(pair[0], OnReadable, &hit);
  close(pair[0]);  // closed without turning handling off
  scheduler->SingleStep(1000);
  EXPECT_EQ(0u, scheduler->HandledSocketCount());
  EXPECT_EQ(0, hit.calls);
  close(pair[1]);
}

}  // namespace
