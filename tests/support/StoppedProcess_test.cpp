/*
 * Tests that StopProcess returns only after every thread has stopped. It forks a child whose main
 * thread sits in an uninterruptible CLONE_VFORK wait while a second thread keeps counting. The
 * counter lives in shared anonymous memory, so the test can watch the child's progress; if the
 * count still grows after StopProcess, a thread ran on.
 */
#include "support/StoppedProcess.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "support/Polling.h"
#include "support/TestSupport.h"

namespace quorl_test {
namespace {

const int kHeldSeconds = 2;
// The clone child runs on this stack, and clone is given its top end, as stacks grow downward on
// the usual platforms.
char s_childStack[1 << 16];

int Sleep(void*) {
  timespec held{kHeldSeconds, 0};
  // The clone child sleeps kHeldSeconds, which keeps the parent in its vfork wait that long.
  nanosleep(&held, nullptr);
  return 0;
}

// A process of two threads: one counts on, the first waits for a child
// started with CLONE_VFORK, uninterruptibly, for a few seconds. A stop is
// taken by that first thread: until it has it, the other one runs on.
class SlowToStop {
 public:
  SlowToStop() {
    // MAP_SHARED keeps the counter common to the test and the forked child.
    void* shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;
    m_beats = new (shared) std::atomic<long>(0);
    m_pid = fork();
    // The child never returns from Run.
    if (m_pid == 0) Run();
  }
  ~SlowToStop() {
    if (m_pid > 0) {
      // SIGKILL also ends a stopped process, and waitpid reaps it.
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_beats) munmap(m_beats, sizeof(std::atomic<long>));
  }
  SlowToStop(const SlowToStop&) = delete;
  SlowToStop& operator=(const SlowToStop&) = delete;

  pid_t Pid() const { return m_pid; }
  long Beats() const { return m_beats->load(); }
  bool Waiting() const {
    std::string stat = ReadFile("/proc/" + std::to_string(m_pid) + "/stat");
    size_t nameEnd = stat.rfind(')');
    // State D, the uninterruptible wait of a vfork parent, together with a started counter, means
    // the child is in the state under test.
    return Beats() > 0 && nameEnd != std::string::npos && stat.compare(nameEnd, 3, ") D") == 0;
  }

 private:
  [[noreturn]] void Run() {
    // The child is killed when the test process dies.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::atomic<long>* beats = m_beats;
    std::thread([beats] {
      for (;;) {
        ++*beats;
        usleep(1000);
      }
    }).detach();
    while (m_beats->load() == 0) usleep(1000);
    // CLONE_VFORK blocks this thread until the clone child exits, kHeldSeconds later.
    clone(Sleep, s_childStack + sizeof s_childStack, CLONE_VFORK | SIGCHLD, nullptr);
    for (;;) pause();
  }

  std::atomic<long>* m_beats = nullptr;
  pid_t m_pid = -1;
};

TEST(StopProcessTest, NoThreadRunsOnceItReturns) {
  SlowToStop process;
  ASSERT_GT(process.Pid(), 0);
  // Stops only once the main thread is in its vfork wait, so the stop reaches the two threads out
  // of step.
  ASSERT_TRUE(WaitFor([&] { return process.Waiting(); }));
  ASSERT_TRUE(StopProcess(process.Pid()));
  long beats = process.Beats();
  // In 300 ms a thread still running, ticking every millisecond, would raise the count many times.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(beats, process.Beats()) << "a thread ran on after the stop";
}

}  // namespace
}  // namespace quorl_test
