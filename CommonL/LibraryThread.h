// A thread of the library that nothing waits for: one that may run on past
// the work its caller waited for (a host-name lookup, a login, a statement
// whose server does not answer). Neither the library's unload nor the
// process's exit waits for it: it holds a reference to the library until it
// has left the library's code, so an unload leaves the library mapped while
// it runs and the library goes when it ends. A program the code is linked
// into (never unloaded) takes no reference.
#pragma once

#include <functional>

// Runs body on a detached thread holding such a reference. false when no
// thread can be had, or once the library's unload has begun (body is then
// not run); the caller says so and goes on.
bool StartLibraryThread(std::function<void()> body);

// Whether a thread started here has not yet left the library's code. Static
// objects such a thread may reach outlive the process's exit while one does
// (CommonL/LibraryStatic.h).
bool LibraryThreadsRunning();
