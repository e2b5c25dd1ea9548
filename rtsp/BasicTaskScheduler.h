// The scheduler of a receiving thread: delayed tasks and socket handlers over
// poll(), and a loop that also ends when the thread's stop event is signalled.
//
// The stop event's descriptor sits in the poll set, so signalling it from any
// thread wakes a sleeping step at once; the loop still tests the event before
// every step, so an event that is already signalled ends it before any step.
#pragma once

#include <poll.h>

#include <cstddef>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "rtsp/UsageEnvironment.h"

class BasicTaskScheduler0 : public TaskScheduler {
 public:
  ~BasicTaskScheduler0() override;

  TaskToken scheduleDelayedTask(int64_t microseconds, TaskFunc* proc, void* clientData) override;
  void unscheduleDelayedTask(TaskToken& prevTask) override;

  // The event (a HANDLE, not owned) whose signal ends doEventLoop; NULL
  // switches the test off.
  void SetStopEvent(void* event);
  void* GetStopEvent() const { return fStopEvent; }
  // Whether the stop event is signalled; false without one.
  bool StopSignalled() const;

  // Before every step: returns when the stop event is signalled, then when
  // *watchVariable is non-zero; otherwise runs SingleStep(0).
  void doEventLoop(char volatile* watchVariable = nullptr) override;

  // One pass: waits at most maxDelayTime microseconds (0: until the next task
  // or socket), runs the ready socket handlers, then every task that is due.
  virtual void SingleStep(unsigned maxDelayTime = 0) = 0;

 protected:
  BasicTaskScheduler0();

  // Microseconds on the monotonic clock.
  static int64_t Now();
  // Microseconds until the next task is due (0 when one is due), -1 when none.
  int64_t TimeToNextTask() const;
  // Runs the tasks due now; a task scheduled by one of them for "now" runs in
  // a later step, so a task that reschedules itself cannot starve the sockets.
  void HandleDueTasks();
  // The stop event's descriptor, or -1.
  int StopEventDescriptor() const { return fStopDescriptor; }

  void* fStopEvent;

 private:
  struct Task {
    TaskFunc* proc;
    void* clientData;
    int64_t due;
  };
  uint64_t fNextTaskId;
  std::map<uint64_t, Task> fTasks;
  std::set<std::pair<int64_t, uint64_t>> fDueOrder;
  int fStopDescriptor;
};

// The stop of the loop that scheduler runs, for work that goes on within one
// step (frames already received): false for a scheduler without a stop event.
bool LoopStopSignalled(TaskScheduler& scheduler);

class BasicTaskScheduler : public BasicTaskScheduler0 {
 public:
  // maxSchedulerGranularity: without a stop event, the longest a step sleeps
  // (so a watch variable set elsewhere is seen); 0 never wakes for it.
  static BasicTaskScheduler* createNew(unsigned maxSchedulerGranularity = 10000);
  ~BasicTaskScheduler() override;

  void setBackgroundHandling(int socketNum, int conditionSet, BackgroundHandlerProc* handlerProc,
                             void* clientData) override;
  void SingleStep(unsigned maxDelayTime = 0) override;

  // Sockets currently in the loop (tests, diagnostics).
  size_t HandledSocketCount() const { return fHandlers.size(); }

 protected:
  explicit BasicTaskScheduler(unsigned maxSchedulerGranularity);

 private:
  struct Handler {
    int conditionSet;
    BackgroundHandlerProc* proc;
    void* clientData;
  };
  int PollTimeoutMs(unsigned maxDelayTime) const;
  void RunReadyHandlers(size_t socketCount);

  unsigned fMaxSchedulerGranularity;
  std::map<int, Handler> fHandlers;
  std::vector<pollfd> fPollSet;  // reused across steps
  // Bumped whenever the handler set changes, so a handler that closes another
  // socket during a step does not get stale results delivered.
  uint64_t fHandlerGeneration;
};
