// A pool of equal-sized elements carved from heap blocks, so that small
// string buffers cost no heap call of their own.
#pragma once

#include <cstdint>
#include <mutex>

class CFixedAlloc {
 public:
  CFixedAlloc(uint32_t elementSize, uint32_t elementsPerBlock);
  ~CFixedAlloc();
  CFixedAlloc(const CFixedAlloc&) = delete;
  CFixedAlloc& operator=(const CFixedAlloc&) = delete;

  void* Alloc();
  void Free(void* p);
  // Returns every block to the heap; elements handed out before are invalid.
  void FreeAll();

 private:
  struct CBlock {
    CBlock* pPrevious;  // the 8-byte link in front of each block's elements
  };
  struct CNode {
    CNode* pNext;  // a free element keeps the next free one in its first bytes
  };

  void AddBlock();

  uint32_t m_nAllocSize;
  uint32_t m_nBlockSize;
  CBlock* m_pBlocks = nullptr;
  CNode* m_pNodeFree = nullptr;
  std::recursive_mutex m_mutex;
};
