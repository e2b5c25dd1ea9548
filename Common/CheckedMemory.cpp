#include "Common/CheckedMemory.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CommonL/Log.h"

namespace {

constexpr uint64_t kGuard = 0x12345678;
constexpr uintptr_t kAlignment = 128;
// Header words in front of the block, plus the largest gap alignment can leave.
constexpr uintptr_t kHeaderBytes = 24;
constexpr unsigned long kOverhead = 151;

// The three words just before a block, lowest address first.
struct BlockHeader {
  uint64_t guard;
  uint64_t length;
  uint64_t distance;  // from the start of the C-library block to the block
};
static_assert(sizeof(BlockHeader) == kHeaderBytes, "three 64-bit words");

// The header of a checked block, or false when block is not one. Copied out
// with memcpy: a foreign pointer need not be aligned.
bool ReadHeader(const void* block, BlockHeader* header) {
  memcpy(header, static_cast<const char*>(block) - kHeaderBytes, sizeof *header);
  return header->guard == kGuard && header->distance >= kHeaderBytes && header->distance <= kOverhead;
}

}  // namespace

void* Malloc(unsigned long size, int zero) {
  if (size == 0) return nullptr;
  // A size this close to the top would wrap the underlying request round to a
  // tiny block that the caller then overruns.
  void* base = size > ULONG_MAX - kOverhead ? nullptr
               : zero                       ? calloc(1, size + kOverhead)
                                            : malloc(size + kOverhead);
  if (base == nullptr) {
    LOG_ERROR("MemAllocateFailed");
    return nullptr;
  }
  uintptr_t start = reinterpret_cast<uintptr_t>(base);
  uintptr_t block = (start + kAlignment - 1) & ~(kAlignment - 1);
  if (block - start < kHeaderBytes) block += kAlignment;
  if (block - start > kOverhead) {
    LOG_ERROR("============[Error]Malloc() invalid segment===========\n");
    free(base);
    return nullptr;
  }
  BlockHeader header = {kGuard, size, block - start};
  memcpy(reinterpret_cast<char*>(block) - kHeaderBytes, &header, sizeof header);
  return reinterpret_cast<void*>(block);
}

BOOL Free(void* block) {
  if (block == nullptr) return FALSE;
  BlockHeader header;
  if (!ReadHeader(block, &header)) {
    LOG_ERROR("============[Error]Free() invalid boundary flag===========\n");
    return FALSE;
  }
  free(static_cast<char*>(block) - header.distance);
  return TRUE;
}

MemResizeResult MemResize(void*& block, unsigned long size, int zero) {
  if (block == nullptr) {
    void* fresh = size == ULONG_MAX ? nullptr : Malloc(size + 1, zero);
    if (fresh == nullptr) return MemResizeResult::kNoMemory;
    block = fresh;
    return MemResizeResult::kDone;
  }
  BlockHeader header;
  if (!ReadHeader(block, &header)) {
    LOG_ERROR("============MemReAllocEx():MemAllocateFailed===========\n");
    return MemResizeResult::kNotChecked;
  }
  if (header.length >= size) {
    if (zero) memset(block, 0, size);
    return MemResizeResult::kDone;
  }
  void* grown = Malloc(size, 0);
  if (grown == nullptr) return MemResizeResult::kNoMemory;
  memcpy(grown, block, header.length);
  if (zero) memset(static_cast<char*>(grown) + header.length, 0, size - header.length);
  Free(block);
  block = grown;
  return MemResizeResult::kDone;
}

void MemReAllocEx(void*& block, unsigned long size, int zero) {
  if (MemResize(block, size, zero) == MemResizeResult::kNoMemory) MemFreeEx(block);
}

void MemFreeEx(void*& block) {
  if (block == nullptr) return;
  Free(block);
  block = nullptr;
}

unsigned long MemAlign(unsigned long n) { return (n + kAlignment - 1) & ~(kAlignment - 1); }

void* Memcpy(void* dest, const void* src, size_t n) { return memcpy(dest, src, n); }

void* Memset(void* dest, int fill, size_t n) { return memset(dest, fill, n); }
