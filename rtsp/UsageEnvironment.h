// The abstract event loop and environment every RTSP/RTP object runs on: one
// scheduler and one environment per receiving thread, owned by that thread.
#pragma once

#include <cstdint>

typedef unsigned char Boolean;
constexpr Boolean True = 1;
constexpr Boolean False = 0;

typedef void TaskFunc(void* clientData);
typedef void* TaskToken;
// mask: a combination of the SOCKET_ conditions that are ready.
typedef void BackgroundHandlerProc(void* clientData, int mask);

#define SOCKET_READABLE (1 << 1)
#define SOCKET_WRITABLE (1 << 2)
#define SOCKET_EXCEPTION (1 << 3)

class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;

  // Runs proc once after the given delay; the token cancels it.
  virtual TaskToken scheduleDelayedTask(int64_t microseconds, TaskFunc* proc, void* clientData) = 0;
  // Cancels a pending task (a NULL or already run token is ignored) and clears it.
  virtual void unscheduleDelayedTask(TaskToken& prevTask) = 0;
  // Cancels prevTask and schedules anew, storing the new token in it.
  virtual void rescheduleDelayedTask(TaskToken& task, int64_t microseconds, TaskFunc* proc,
                                     void* clientData);

  // Calls handlerProc whenever the socket meets one of conditionSet; a set of 0
  // or a NULL handler removes the socket from the loop.
  virtual void setBackgroundHandling(int socketNum, int conditionSet, BackgroundHandlerProc* handlerProc,
                                     void* clientData) = 0;
  void disableBackgroundHandling(int socketNum) { setBackgroundHandling(socketNum, 0, nullptr, nullptr); }
  void turnOnBackgroundReadHandling(int socketNum, BackgroundHandlerProc* handlerProc, void* clientData) {
    setBackgroundHandling(socketNum, SOCKET_READABLE, handlerProc, clientData);
  }
  void turnOffBackgroundReadHandling(int socketNum) { disableBackgroundHandling(socketNum); }

  // Runs steps until *watchVariable is non-zero (or the scheduler's own end
  // condition holds); a NULL watch variable loops until that condition.
  virtual void doEventLoop(char volatile* watchVariable = nullptr) = 0;

  // Kept for callers that report fatal conditions: never ends the process.
  virtual void internalError() {}

 protected:
  TaskScheduler() = default;
};

class UsageEnvironment {
 public:
  // Destroys the environment (not its scheduler).
  void reclaim();

  TaskScheduler& taskScheduler() const { return fScheduler; }

  // The result message: the last failure a library call reports.
  typedef char const* MsgString;
  virtual MsgString getResultMsg() const = 0;
  virtual void setResultMsg(MsgString msg) = 0;
  virtual void setResultMsg(MsgString msg1, MsgString msg2) = 0;
  virtual void setResultMsg(MsgString msg1, MsgString msg2, MsgString msg3) = 0;
  // msg followed by the text of err (or of getErrno() when err is 0).
  virtual void setResultErrMsg(MsgString msg, int err = 0) = 0;
  virtual void appendToResultMsg(MsgString msg) = 0;
  virtual void reportBackgroundError() = 0;

  // Kept for callers that report fatal conditions: never ends the process.
  virtual void internalError() {}

  virtual int getErrno() const = 0;

  // Diagnostic output.
  virtual UsageEnvironment& operator<<(char const* str) = 0;
  virtual UsageEnvironment& operator<<(int i) = 0;
  virtual UsageEnvironment& operator<<(unsigned u) = 0;
  virtual UsageEnvironment& operator<<(double d) = 0;
  virtual UsageEnvironment& operator<<(void* p) = 0;

 protected:
  explicit UsageEnvironment(TaskScheduler& scheduler) : fScheduler(scheduler) {}
  virtual ~UsageEnvironment() = default;

 private:
  TaskScheduler& fScheduler;
};
