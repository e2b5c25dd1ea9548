// The narrow seam through which the library reads the clocks, looks up host
// names, starts the threads nothing waits for (CommonL/LibraryThread.h) and
// changes the machine (shell commands such as beep, reboot or the
// time-zone setter, and the clock setter). Production code calls through
// GetSystemSeam(); tests replace a field with a recorder (and restore it) so
// they never change the machine.
#pragma once

#include <netdb.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>

struct SystemSeam {
  int (*clockGetTime)(clockid_t clock, struct timespec* now);   // clock_gettime
  int (*runShellCommand)(const char* command);                   // system()
  int (*setTimeOfDay)(const struct timeval* now);                // settimeofday
  // getaddrinfo: what it returns is freed with freeaddrinfo.
  int (*getAddrInfo)(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result);
  // pthread_create: a machine out of threads answers EAGAIN.
  int (*createThread)(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*), void* argument);
};

SystemSeam& GetSystemSeam();

// Replaces the seam for one scope (tests).
class ScopedSystemSeam {
 public:
  explicit ScopedSystemSeam(const SystemSeam& replacement) : m_saved(GetSystemSeam()) {
    GetSystemSeam() = replacement;
  }
  ~ScopedSystemSeam() { GetSystemSeam() = m_saved; }
  ScopedSystemSeam(const ScopedSystemSeam&) = delete;
  ScopedSystemSeam& operator=(const ScopedSystemSeam&) = delete;

 private:
  SystemSeam m_saved;
};
