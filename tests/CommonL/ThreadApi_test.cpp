/*
 * Exercises _beginthreadex, the thread identity calls, priorities and TerminateThread. ProbeThread
 * starts a thread that reports its handle, ids, stack size and detach state under a mutex. The
 * thread then blocks until the probe's destructor releases it, so its handle stays usable for the
 * whole test. The threads are detached, so each end is confirmed through /proc/self/task rather
 * than by joining. Tests that check log text call REQUIRE_TEST_NAMESPACE first and then search the
 * journal.
 */
#include "CommonL/ThreadApi.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "support/HangGuard.h"
#include "support/TestSupport.h"

namespace {

// _beginthreadex returns this value on failure, as the too-small-stack test expects.
const uintptr_t kFailed = static_cast<uintptr_t>(-1);

// A thread has ended once the kernel no longer lists its id.
bool TaskEnds(unsigned threadId) {
  std::string path = "/proc/self/task/" + std::to_string(threadId);
  // Polls for at most ten seconds in 1 ms steps, so a thread that never ends fails the check
  // instead of hanging the run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (access(path.c_str(), F_OK) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What a thread started by _beginthreadex saw of itself.
struct Seen {
  HANDLE handle = nullptr;
  DWORD threadId = 0;
  pid_t kernelId = 0;
  size_t stackSize = 0;
  int detachState = -1;
};

// Starts a thread that records what it sees of itself and then stays alive
// (its handle is valid only while it lives) until the probe goes out of
// scope. The thread is detached: the probe waits for the kernel to end it.
class ProbeThread {
 public:
  explicit ProbeThread(unsigned stackSize = 0, unsigned initFlag = 0) {
    // Passes the probe as the context so Run can write into it; m_threadId is filled through the
    // out parameter.
    m_handle = _beginthreadex(nullptr, stackSize, Run, this, initFlag, &m_threadId);
  }
  ~ProbeThread() {
    // A failed start has no thread to release or wait for.
    if (!Started()) return;
    {
      // The thread's last touch of the probe is its unlock after m_done.
      std::unique_lock<std::mutex> lock(m_mutex);
      m_released = true;
      m_changed.notify_all();
      // Waiting for m_done keeps the mutex and condition variable alive until the thread has
      // stopped using them.
      m_changed.wait(lock, [this] { return m_done; });
    }
    // The thread returns only after m_done is set; its end is confirmed by the kernel dropping its
    // task entry.
    EXPECT_TRUE(TaskEnds(m_threadId));
  }
  bool Started() const { return m_handle != kFailed; }
  uintptr_t Result() const { return m_handle; }
  HANDLE Handle() const { return reinterpret_cast<HANDLE>(m_handle); }
  unsigned ThreadId() const { return m_threadId; }
  // What the thread saw; empty when it did not report within seconds.
  Seen WaitSeen() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait is bounded: a thread that never reports leaves m_seen as the default record, with a
    // null handle and zero ids.
    m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_reported; });
    return m_seen;
  }

 private:
  static unsigned Run(void* context) {
    auto* probe = static_cast<ProbeThread*>(context);
    Seen seen;
    seen.handle = GetCurrentThread();
    seen.threadId = GetCurrentThreadId();
    // The test compares this kernel thread id with the id that _beginthreadex handed out.
    seen.kernelId = static_cast<pid_t>(syscall(SYS_gettid));
    pthread_attr_t attributes;
    // Reads the attributes the thread actually runs with, so the stack size and detach state show
    // what _beginthreadex set up.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &seen.stackSize);
    pthread_attr_getdetachstate(&attributes, &seen.detachState);
    pthread_attr_destroy(&attributes);
    std::unique_lock<std::mutex> lock(probe->m_mutex);
    probe->m_seen = seen;
    probe->m_reported = true;
    probe->m_changed.notify_all();
    // The thread stays alive until the destructor sets m_released, so GetCurrentThread's handle
    // remains valid for the test's calls.
    probe->m_changed.wait(lock, [probe] { return probe->m_released; });
    probe->m_done = true;
    probe->m_changed.notify_all();
    return 0;
  }

  // The start handshake and the end both wait on the thread without a bound.
  quorl_test::HangGuard guard{std::chrono::seconds(10), "a probe thread's start or end"};
  uintptr_t m_handle = kFailed;
  unsigned m_threadId = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_reported = false;
  bool m_released = false;
  bool m_done = false;
  Seen m_seen;
};

struct StackCase {
  unsigned requested;
  size_t expected;
};

class BeginThreadStacks : public ::testing::TestWithParam<StackCase> {};

TEST_P(BeginThreadStacks, DetachedThreadWithItsOwnHandleAndId) {
  ProbeThread thread(GetParam().requested);
  ASSERT_TRUE(thread.Started());
  Seen seen = thread.WaitSeen();
  EXPECT_EQ(thread.Handle(), seen.handle);
  // The id handed out must be the kernel's own thread id.
  EXPECT_EQ(static_cast<unsigned>(seen.kernelId), thread.ThreadId());
  EXPECT_EQ(thread.ThreadId(), seen.threadId);
  EXPECT_EQ(GetParam().expected, seen.stackSize);
  EXPECT_EQ(PTHREAD_CREATE_DETACHED, seen.detachState);
  // A new thread reads priority 3, both before and after CloseHandle.
  EXPECT_EQ(3, GetThreadPriority(thread.Handle()));
  EXPECT_TRUE(CloseHandle(thread.Handle()));  // does nothing
  EXPECT_EQ(3, GetThreadPriority(thread.Handle()));
}

// A request of 0 gets a 0x100000-byte stack, while 0x180000 is granted exactly.
INSTANTIATE_TEST_SUITE_P(Table, BeginThreadStacks,
                         ::testing::Values(StackCase{0, 0x100000}, StackCase{0x180000, 0x180000}));

TEST(BeginThreadEx, StackTooSmallFailsWithMinusOne) {
  REQUIRE_TEST_NAMESPACE();
  // A one-byte stack is refused: the result is -1 and the message below is logged.
  ProbeThread thread(1);
  EXPECT_EQ(kFailed, thread.Result());
  EXPECT_TRUE(quorl_test::WaitForJournalMessage("_beginthreadex: Fail to set stacksize"));
}

TEST(BeginThreadEx, CreationFlagIsReportedAndTheThreadStartsAnyway) {
  REQUIRE_TEST_NAMESPACE();
  // Flag 4 is only logged; the thread runs at once, so it still reports its handle.
  ProbeThread thread(0, 4);
  ASSERT_TRUE(thread.Started());
  EXPECT_EQ(thread.Handle(), thread.WaitSeen().handle);
  EXPECT_TRUE(quorl_test::WaitForJournalMessage("initflag != zero not supported"));
}

TEST(BeginThreadEx, MissingFunctionDoesNotHangTheCreator) {
  quorl_test::HangGuard guard(std::chrono::seconds(10), "_beginthreadex without a function");
  unsigned threadId = 0;
  // A null start function still yields a handle and a nonzero id, and the thread must then end on
  // its own.
  EXPECT_NE(kFailed, _beginthreadex(nullptr, 0, nullptr, nullptr, 0, &threadId));
  EXPECT_NE(0u, threadId);
  EXPECT_TRUE(TaskEnds(threadId));
}

TEST(ThreadIdentity, ForeignThreadHasAnEmptyRecordThatCallsRefuse) {
  REQUIRE_TEST_NAMESPACE();
  std::thread([] {
    // A std::thread is not started by _beginthreadex, so it has id 0. Its non-null
    // GetCurrentThread handle is refused by terminate and set-priority, and it reads priority 0.
    EXPECT_EQ(0u, GetCurrentThreadId());
    HANDLE self = GetCurrentThread();
    EXPECT_NE(nullptr, self);
    EXPECT_FALSE(TerminateThread(self, 0));
    EXPECT_FALSE(SetThreadPriority(self, 4));
    EXPECT_EQ(0, GetThreadPriority(self));
  }).join();
  EXPECT_TRUE(quorl_test::WaitForJournalMessage("bad hanlde"));
}

struct PriorityCase {
  int priority;
  BOOL set;
  int read;  // GetThreadPriority afterwards
};

class ThreadPriorities : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(ThreadPriorities, MapOntoLinuxScheduling) {
  const PriorityCase& c = GetParam();
  ProbeThread thread;
  ASSERT_TRUE(thread.Started());
  // In the table, 1, 3 and 4 are accepted but read back as 3, and 5 to 7 read back as set. 0 and 8
  // are refused and leave the priority at 3.
  EXPECT_EQ(c.set, SetThreadPriority(thread.Handle(), c.priority));
  EXPECT_EQ(c.read, GetThreadPriority(thread.Handle()));
}

// Root is needed for the real-time policies; the tests run as root.
INSTANTIATE_TEST_SUITE_P(Table, ThreadPriorities,
                         ::testing::Values(PriorityCase{1, TRUE, 3}, PriorityCase{3, TRUE, 3},
                                           PriorityCase{4, TRUE, 3}, PriorityCase{5, TRUE, 5},
                                           PriorityCase{6, TRUE, 6}, PriorityCase{7, TRUE, 7},
                                           PriorityCase{0, FALSE, 3}, PriorityCase{8, FALSE, 3}));

TEST(ThreadPriority, UnmappedValuesAreNamedInTheLog) {
  REQUIRE_TEST_NAMESPACE();
  ProbeThread thread;
  ASSERT_TRUE(thread.Started());
  EXPECT_FALSE(SetThreadPriority(thread.Handle(), 0));
  EXPECT_FALSE(SetThreadPriority(thread.Handle(), 8));
  EXPECT_TRUE(quorl_test::WaitForJournalMessage("No mapped priority for 0"));
  EXPECT_TRUE(quorl_test::WaitForJournalMessage("No mapped priority for 8"));
}

unsigned PauseForever(void*) {
  // Never returns, so only cancellation can end this thread.
  for (;;) pause();
}

TEST(TerminateThread, CancelsAThreadBlockedInAWait) {
  unsigned threadId = 0;
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, PauseForever, nullptr, 0, &threadId));
  ASSERT_NE(INVALID_HANDLE_VALUE, thread);
  // The thread sits in pause(), so success must be followed by its task entry disappearing.
  EXPECT_TRUE(TerminateThread(thread, 0));
  EXPECT_TRUE(TaskEnds(threadId));
}

TEST(TerminateThread, RefusesHandlesOfOtherKinds) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Only thread handles may be terminated: an event, the process pseudo-handle and null are all
  // refused.
  EXPECT_FALSE(TerminateThread(event, 0));
  EXPECT_FALSE(TerminateThread(GetCurrentProcess(), 0));
  EXPECT_FALSE(TerminateThread(nullptr, 0));
  CloseHandle(event);
}

}  // namespace
