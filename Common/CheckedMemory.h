// Guarded heap blocks: every block starts on a 128-byte boundary and carries a
// small header (guard flag, requested length, distance to the C-library block)
// in the three 64-bit words just before it, so that a pointer can be recognised
// as one of ours before it is resized or freed.
#pragma once

#include <cstddef>

#include "CommonL/WinTypes.h"

// A block of size bytes (cleared when zero is non-zero); NULL for size 0 or
// when memory runs out.
void* Malloc(unsigned long size, int zero);

// TRUE when a checked block was freed. NULL gives FALSE; a pointer that is not
// a checked block (foreign, or with a damaged header) is logged and left alone,
// since its header no longer tells where the C-library block starts.
BOOL Free(void* block);

// Grows or keeps block for size bytes. A NULL block becomes a new block of
// size + 1; when the block cannot grow it is freed and set to NULL; a pointer
// that is not a checked block is logged and left unchanged. With zero set, a
// kept block is cleared over size bytes and a grown one from the old length on.
void MemReAllocEx(void*& block, unsigned long size, int zero);

// Frees a non-NULL block and sets the reference to NULL.
void MemFreeEx(void*& block);

// The outcome of MemResize, for callers that must keep their block on failure.
enum class MemResizeResult { kDone, kNotChecked, kNoMemory };

// MemReAllocEx without its failure handling: block is changed only on kDone;
// on kNoMemory or kNotChecked it is left exactly as it was (and still valid).
MemResizeResult MemResize(void*& block, unsigned long size, int zero);

// Typed forms, so that a char* or BYTE* buffer can be passed as it is.
template <typename T>
void MemReAllocEx(T*& block, unsigned long size, int zero) {
  void* p = block;
  MemReAllocEx(p, size, zero);
  block = static_cast<T*>(p);
}

template <typename T>
void MemFreeEx(T*& block) {
  void* p = block;
  MemFreeEx(p);
  block = static_cast<T*>(p);
}

// n rounded up to a multiple of 128.
unsigned long MemAlign(unsigned long n);

void* Memcpy(void* dest, const void* src, size_t n);
void* Memset(void* dest, int fill, size_t n);
