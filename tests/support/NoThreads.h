// A machine out of threads for one scope: every thread the library starts
// through its system seam (CommonL/LibraryThread.h) is refused as
// pthread_create refuses it then, with EAGAIN.
#pragma once

#include <errno.h>
#include <pthread.h>

#include "CommonL/SystemSeam.h"

namespace quorl_test {

class NoThreads {
 public:
  NoThreads() : m_seam(Refusing()) {}

 private:
  static SystemSeam Refusing() {
    SystemSeam seam = GetSystemSeam();
    seam.createThread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
    return seam;
  }
  ScopedSystemSeam m_seam;
};

}  // namespace quorl_test
