// A small library with the library's thread starter in it, which
// LibraryThreadUnload_test loads and unloads with dlopen and dlclose.
#include <errno.h>
#include <pthread.h>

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
