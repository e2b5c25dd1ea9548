/*
 * Implements a polling wait on a predicate and checks, through /proc/self/task, of what another
 * thread is doing in the kernel. A thread counts as waiting in a call only when its stat shows
 * state S and its syscall file starts with one of the given call numbers.
 */
#include "support/Polling.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <thread>

#include "support/TestSupport.h"

namespace quorl_test {

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // A condition that already holds returns true even with timeoutMs 0, because the deadline is
  // checked only after a failed check.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// gettid goes through syscall and gives the id used under /proc/self/task.
pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

namespace {

// Whether the thread sleeps inside the system call now.
bool AsleepIn(pid_t thread, std::initializer_list<long> calls) {
  std::string task = "/proc/self/task/" + std::to_string(thread);
  // The state follows the command name, which is in parentheses.
  std::string stat = ReadFile(task + "/stat");
  size_t nameEnd = stat.rfind(')');
  // rfind finds the last ')', so a command name that itself holds ')' does not mislead the check.
  if (nameEnd == std::string::npos || stat.compare(nameEnd, 3, ") S") != 0) return false;
  long call = -1;
  std::string syscallText = ReadFile(task + "/syscall");
  // The syscall file starts with the call number, or with a word such as "running", which fails
  // the scan.
  if (sscanf(syscallText.c_str(), "%ld", &call) != 1) return false;
  for (long waiting : calls)
    if (call == waiting) return true;
  return false;
}

}  // namespace

bool AsleepInPoll(pid_t thread) { return AsleepIn(thread, {SYS_poll, SYS_ppoll}); }

bool AsleepOnALock(pid_t thread) { return AsleepIn(thread, {SYS_futex}); }

}  // namespace quorl_test
