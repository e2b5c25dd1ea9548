// One block of a file's write-behind chain. Entries form a singly linked
// chain; appending fills the last entry and adds entries as needed.
#pragma once

#include "CommonL/WinTypes.h"

class CVFSCacheEntry {
 public:
  static constexpr unsigned kDataSize = 65528;

  CVFSCacheEntry() = default;
  // Deletes the entries after this one too.
  ~CVFSCacheEntry();
  CVFSCacheEntry(const CVFSCacheEntry&) = delete;
  CVFSCacheEntry& operator=(const CVFSCacheEntry&) = delete;

  // Appends size bytes to the chain starting at head (created when NULL).
  static void Append(CVFSCacheEntry*& head, const BYTE* data, unsigned size);
  // Deletes a whole chain without recursing entry by entry.
  static void DeleteChain(CVFSCacheEntry* head);

  CVFSCacheEntry* m_pNext = nullptr;
  BYTE m_data[kDataSize];
  unsigned m_dwFill = 0;
};
