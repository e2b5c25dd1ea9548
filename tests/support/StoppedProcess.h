// Stopping a whole process (SIGSTOP) for a test: a peer that keeps its
// connections and answers nothing.
#pragma once

#include <sys/types.h>

namespace quorl_test {

// Stops the process and waits until every one of its threads shows stopped: a
// stop reaches a process's threads one after another, so until then a thread
// could still read, run and answer a request sent after the stop. Fails the
// test, and says false, when they have not all stopped within timeoutMs.
bool StopProcess(pid_t pid, int timeoutMs = 10000);

}  // namespace quorl_test
