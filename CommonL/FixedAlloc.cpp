#include "CommonL/FixedAlloc.h"

#include <new>

// An element must hold the free-list link, and a block at least one element,
// or Alloc would write past the element or hand out nothing.
CFixedAlloc::CFixedAlloc(uint32_t elementSize, uint32_t elementsPerBlock)
    : m_nAllocSize(elementSize < sizeof(CNode) ? sizeof(CNode) : elementSize),
      m_nBlockSize(elementsPerBlock < 1 ? 1 : elementsPerBlock) {}

CFixedAlloc::~CFixedAlloc() { FreeAll(); }

void* CFixedAlloc::Alloc() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_pNodeFree) AddBlock();
  CNode* node = m_pNodeFree;
  m_pNodeFree = node->pNext;
  return node;
}

void CFixedAlloc::Free(void* p) {
  if (!p) return;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  CNode* node = static_cast<CNode*>(p);
  node->pNext = m_pNodeFree;
  m_pNodeFree = node;
}

void CFixedAlloc::FreeAll() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  while (m_pBlocks) {
    CBlock* previous = m_pBlocks->pPrevious;
    ::operator delete(m_pBlocks);
    m_pBlocks = previous;
  }
  m_pNodeFree = nullptr;
}

// Threading the elements from last to first puts the lowest address at the
// head of the free list, so a fresh block is handed out in ascending order.
void CFixedAlloc::AddBlock() {
  size_t bytes = sizeof(CBlock) + static_cast<size_t>(m_nAllocSize) * m_nBlockSize;
  CBlock* block = static_cast<CBlock*>(::operator new(bytes));
  block->pPrevious = m_pBlocks;
  m_pBlocks = block;
  char* first = reinterpret_cast<char*>(block + 1);
  for (uint32_t i = m_nBlockSize; i-- > 0;) {
    CNode* node = reinterpret_cast<CNode*>(first + static_cast<size_t>(i) * m_nAllocSize);
    node->pNext = m_pNodeFree;
    m_pNodeFree = node;
  }
}
