// Whether a shared library is loaded in this process now, and waiting for
// such a state: the host tests link nothing but the dynamic loader, so they
// share these instead of the other tests' support library.
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <thread>

namespace quorl_test {

inline bool IsLoaded(const char* library) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// Checks the condition every 50 ms until it holds (true) or the seconds pass.
template <class Condition>
bool WaitForSeconds(Condition condition, int seconds) {
  for (int i = 0; i < seconds * 20 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return condition();
}

}  // namespace quorl_test
