// Win32 thread calls on pthreads: detached threads, the calling thread's
// identity, priorities and cancellation. A thread handle is the address of the
// thread's own record (Handle.h), valid only while that thread lives.
#pragma once

#include "CommonL/WinTypes.h"

// Starts a detached thread with a stack of stackSize bytes (1 MiB when 0) and
// returns its handle, or -1 (not 0) on failure. The thread id, when asked for,
// is the kernel's id of the new thread. Threads always start at once.
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*function)(void*), void* argument,
                         unsigned initFlag, unsigned* threadId);

// The calling thread's record; an empty one (not a valid handle) on threads
// that this layer did not start.
HANDLE GetCurrentThread();
// The kernel thread id; 0 on threads that this layer did not start.
DWORD GetCurrentThreadId();

// Cancels the thread; the exit code is not used.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);

// Priorities 1 to 7 map onto Linux scheduling: 1-3 idle, 4 normal, 5 and 6
// round-robin, 7 FIFO. Reading gives 3 for idle and normal threads.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
