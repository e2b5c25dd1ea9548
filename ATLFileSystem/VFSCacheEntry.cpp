/*
 * Deletes chains iteratively and appends bytes by filling the last entry before it chains new
 * ones.
 */
#include "ATLFileSystem/VFSCacheEntry.h"

#include <algorithm>
#include <cstring>

CVFSCacheEntry::~CVFSCacheEntry() {
  // Long chains would overflow the stack if each destructor deleted the next.
  DeleteChain(m_pNext);
}

void CVFSCacheEntry::DeleteChain(CVFSCacheEntry* head) {
  while (head) {
    CVFSCacheEntry* next = head->m_pNext;
    // Cleared so the destructor of head finds no successor and does not walk the rest of the chain
    // a second time.
    head->m_pNext = nullptr;
    delete head;
    head = next;
  }
}

void CVFSCacheEntry::Append(CVFSCacheEntry*& head, const BYTE* data, unsigned size) {
  // Even a zero-size append leaves a head entry behind.
  if (!head) head = new CVFSCacheEntry;
  CVFSCacheEntry* last = head;
  while (last->m_pNext) last = last->m_pNext;
  while (size > 0) {
    if (last->m_dwFill == kDataSize) {
      last->m_pNext = new CVFSCacheEntry;
      last = last->m_pNext;
    }
    // For example, appending 70000 bytes to an empty head puts 65528 bytes in the first entry and
    // 4472 in a new one.
    unsigned part = std::min(size, kDataSize - last->m_dwFill);
    memcpy(last->m_data + last->m_dwFill, data, part);
    last->m_dwFill += part;
    data += part;
    size -= part;
  }
}
