#include "Common/Heap.h"

#include "Common/CheckedMemory.h"

namespace {
int ZeroFlag(DWORD flags) { return (flags & HEAP_ZERO_MEMORY) ? 1 : 0; }
}  // namespace

HANDLE GetProcessHeap() { return nullptr; }

LPVOID HeapAlloc(HANDLE, DWORD flags, size_t bytes) { return Malloc(bytes, ZeroFlag(flags)); }

LPVOID HeapReAlloc(HANDLE, DWORD flags, LPVOID block, size_t bytes) {
  // MemReAllocEx would free the block when it cannot grow, leaving the
  // caller's own pointer dangling: here the caller keeps it.
  void* p = block;
  return MemResize(p, bytes, ZeroFlag(flags)) == MemResizeResult::kDone ? p : nullptr;
}

BOOL HeapFree(HANDLE, DWORD, LPVOID block) {
  MemFreeEx(block);
  return TRUE;
}
