// Nodes of the lists and entries of the maps come from heap blocks of a fixed
// count, so a container calls the heap at most once per block of insertions.
// Freed nodes wait on a free list threaded through their first field (pNext)
// and are only returned to the heap all at once, with the whole block chain.
#pragma once

#include <cstddef>

// One heap allocation: this 8-byte link to the previously allocated block,
// then the nodes.
struct CNodeBlock {
  CNodeBlock* pPrevious;

  // Allocates a block for count nodes of nodeSize bytes and puts it at the
  // head of the chain; heap exhaustion raises std::bad_alloc.
  static void* Create(CNodeBlock*& chain, size_t count, size_t nodeSize);
  // Frees every block of the chain and empties it.
  static void FreeChain(CNodeBlock*& chain);
};

// Takes the first free node, refilling the free list from a new block when it
// is empty. A fresh block is threaded from its last node to its first so that
// its nodes are handed out in ascending address order.
template <class NODE>
NODE* TakeFreeNode(NODE*& freeList, CNodeBlock*& chain, int blockSize) {
  if (!freeList) {
    NODE* nodes = static_cast<NODE*>(CNodeBlock::Create(chain, blockSize, sizeof(NODE)));
    for (int i = blockSize - 1; i >= 0; --i) {
      nodes[i].pNext = freeList;
      freeList = &nodes[i];
    }
  }
  NODE* node = freeList;
  freeList = node->pNext;
  return node;
}

// A returned node is the next one taken (last freed, first reused).
template <class NODE>
void ReturnFreeNode(NODE*& freeList, NODE* node) {
  node->pNext = freeList;
  freeList = node;
}

// Every caller passes blocks of 10; a count below 1 would give blocks without
// nodes, so it is logged and replaced by that default.
int CheckedBlockSize(int blockSize);
