// What the kernel says a thread of this process is doing, for tests that must
// act only once another thread is blocked (not merely about to block).
#pragma once

#include <sys/types.h>

#include <functional>

namespace quorl_test {

// The calling thread's kernel id.
pid_t CurrentThreadId();

// Whether the thread sleeps inside poll (or ppoll) now: a thread woken but not
// yet run shows as runnable, so a true answer means that it is really waiting.
bool AsleepInPoll(pid_t thread);

// Checks the condition every millisecond until it holds (true) or timeoutMs
// have passed (false).
bool Becomes(const std::function<bool()>& condition, int timeoutMs = 10000);

// Waits up to timeoutMs until AsleepInPoll holds.
bool BecomesAsleepInPoll(pid_t thread, int timeoutMs = 10000);

}  // namespace quorl_test
