// Waiting for a condition, and knowing when another thread really waits:
// for tests that must act only once a thread is blocked (not merely about to
// block).
#pragma once

#include <sys/types.h>

#include <functional>

namespace quorl_test {

// Checks the condition every millisecond until it holds (true) or timeoutMs
// have passed (false).
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

// The calling thread's kernel id.
pid_t CurrentThreadId();

// Whether the thread sleeps inside poll (or ppoll) now: a thread woken but not
// yet run shows as runnable, so a true answer means that it is really waiting.
bool AsleepInPoll(pid_t thread);
// Whether the thread sleeps on a lock (a futex) now, likewise.
bool AsleepOnALock(pid_t thread);

}  // namespace quorl_test
