// Counts the heap blocks alive through the global operator new, which the
// lists and maps use for their node blocks and bucket tables: a test sees
// exactly when a container takes memory and when it gives it back.
// Include in one source of a test executable only: it replaces operator new.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<long> g_liveHeapBlocks{0};

void* operator new(size_t size) {
  void* p = malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  ++g_liveHeapBlocks;
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (!p) return;
  --g_liveHeapBlocks;
  free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
