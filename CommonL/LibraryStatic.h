// A static object of the library that its threads may reach (a string pool,
// the settings connection, the registry's cache). A library thread may still
// run when the process exits (one held in a call that returns only then):
// the exit destroys the static objects all the same, and such a thread would
// then touch freed memory. So the object is left to the process's end while
// a library thread runs. At an unload none runs (each holds the library
// loaded), so the object always goes with the library.
#pragma once

#include <new>
#include <utility>

#include "CommonL/LibraryThread.h"

template <class T>
class LibraryStatic {
 public:
  template <class... Args>
  explicit LibraryStatic(Args&&... args) {
    new (m_storage) T(std::forward<Args>(args)...);
  }
  ~LibraryStatic() {
    if (!LibraryThreadsRunning()) Get().~T();
  }
  LibraryStatic(const LibraryStatic&) = delete;
  LibraryStatic& operator=(const LibraryStatic&) = delete;

  T& Get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }
  T* operator->() { return &Get(); }

 private:
  alignas(T) unsigned char m_storage[sizeof(T)];
};
