// A small library with the library's thread starter in it, which
// LibraryThreadUnload_test loads and unloads with dlopen and dlclose.
#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include "CommonL/CString.h"
#include "CommonL/LibraryThread.h"
#include "CommonL/SystemSeam.h"

namespace {

using Report = void (*)(int started);
Report g_report = nullptr;

// Tries to start a thread as the unload destroys the library's static
// objects, and tells the host whether one started.
struct StartsAThreadWhenDestroyed {
  ~StartsAThreadWhenDestroyed() {
    if (g_report) g_report(StartLibraryThread([] {}) ? 1 : 0);
  }
} g_startsAThreadWhenDestroyed;

int NoThread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

}  // namespace

extern "C" __attribute__((visibility("default"))) void ProbeReportAtUnload(Report report) { g_report = report; }

// 1 when a thread started although none could be had.
extern "C" __attribute__((visibility("default"))) int ProbeStartWithoutAThread() {
  SystemSeam seam = GetSystemSeam();
  seam.createThread = NoThread;
  ScopedSystemSeam refused(seam);
  return StartLibraryThread([] {}) ? 1 : 0;
}

// A thread left running past its caller, as a removal held in a file system:
// it holds strings of the library's pools before and after it waits for fd
// to have a byte or its end. 1 when it started.
extern "C" __attribute__((visibility("default"))) int ProbeStartHeldThread(int fd) {
  return StartLibraryThread([fd] {
    CString before('a', 200);
    char byte;
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    CString after('b', 300);
    after += before;
  }) ? 1 : 0;
}
