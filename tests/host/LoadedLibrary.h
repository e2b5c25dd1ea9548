// Whether a shared library is loaded in this process now.
#pragma once

#include <dlfcn.h>

namespace quorl_test {

inline bool IsLoaded(const char* library) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

}  // namespace quorl_test
