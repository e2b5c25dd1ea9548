#include "CommonL/SystemSeam.h"

#include <cstdlib>

namespace {
int RealSetTimeOfDay(const struct timeval* now) { return settimeofday(now, nullptr); }
}  // namespace

SystemSeam& GetSystemSeam() {
  // Constant-initialised, so it is usable from any static initialiser.
  static SystemSeam seam = {clock_gettime, system, RealSetTimeOfDay, getaddrinfo, pthread_create};
  return seam;
}
