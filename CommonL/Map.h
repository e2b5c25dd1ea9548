// The chained hash maps of the code base. CMap is the template; the text-keyed
// CMapStringToPtr and CMapStringToString are its instances under their own
// names. Iteration order is observable behaviour (request columns and counter
// lists are written in it): buckets in ascending index, and inside a bucket
// the most recently inserted entry first.
#pragma once

#include <new>

#include "CommonL/CString.h"
#include "CommonL/Log.h"
#include "CommonL/NodeBlock.h"
#include "CommonL/Position.h"
#include "CommonL/WinTypes.h"

// Text keys: h = h * 33 + c over the characters taken as signed bytes, so a
// byte above 0x7F adds a negative number. Integer keys: the low 32 bits
// shifted right by 4. A null text counts as "", as everywhere in CString.
UINT HashMapKey(const char* key);
UINT HashMapKey(long key);
bool MapKeysEqual(const CString& stored, const char* key);
inline bool MapKeysEqual(long stored, long key) { return stored == key; }

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap {
 public:
  struct CAssoc {
    CAssoc* pNext;
    UINT nHashValue;  // the bucket index, fixed at insertion
    KEY key;
    VALUE value;
  };

  explicit CMap(int blockSize = 10) : m_nBlockSize(CheckedBlockSize(blockSize)) {}
  ~CMap() { RemoveAll(); }
  CMap(const CMap&) = delete;
  CMap& operator=(const CMap&) = delete;

  int GetCount() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }
  POSITION GetStartPosition() const { return m_nCount == 0 ? NULL : BEFORE_START_POSITION; }
  static UINT HashKey(ARG_KEY key) { return HashMapKey(key); }

  // Only an empty map can change its table size: entries keep the bucket
  // index of the old size, so a resize under them would lose them.
  void InitHashTable(UINT size, BOOL allocNow = TRUE);
  CAssoc* GetAssocAt(ARG_KEY key, UINT& bucket) const;
  BOOL Lookup(ARG_KEY key, VALUE& value) const { return CopyFound(key, &CAssoc::value, value); }
  BOOL LookupKey(ARG_KEY key, ARG_KEY& storedKey) const { return CopyFound(key, &CAssoc::key, storedKey); }
  // A missing key gets a new entry with the empty value (0, NULL or "").
  VALUE& operator[](ARG_KEY key);
  BOOL RemoveKey(ARG_KEY key);
  void RemoveAll();
  // pos moves on before the entry is copied out, so the caller may remove
  // the key it was just given and go on iterating.
  void GetNextAssoc(POSITION& pos, KEY& key, VALUE& value) const;

 protected:
  CAssoc* NewAssoc();
  void FreeAssoc(CAssoc* assoc);
  CAssoc* FirstFromBucket(UINT bucket) const;
  // Copies one field of the key's entry into out; FALSE when the key is absent.
  template <class FIELD, class OUT>
  BOOL CopyFound(ARG_KEY key, FIELD CAssoc::*field, OUT& out) const {
    UINT bucket;
    const CAssoc* assoc = GetAssocAt(key, bucket);
    if (!assoc) return FALSE;
    out = assoc->*field;
    return TRUE;
  }

  CAssoc** m_pHashTable = nullptr;
  UINT m_nHashTableSize = 17;
  int m_nCount = 0;
  CAssoc* m_pFreeList = nullptr;
  CNodeBlock* m_pBlocks = nullptr;
  int m_nBlockSize;
};

class CMapStringToPtr : public CMap<CString, const char*, void*, void*> {
 public:
  explicit CMapStringToPtr(int blockSize = 10) : CMap(blockSize) {}
};

class CMapStringToString : public CMap<CString, const char*, CString, const char*> {
 public:
  explicit CMapStringToString(int blockSize = 10) : CMap(blockSize) {}
};

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
void CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::InitHashTable(UINT size, BOOL allocNow) {
  if (m_nCount != 0 || size == 0) return QUORL_IGNORED_ASSERT();
  CAssoc** table = allocNow ? new CAssoc*[size]() : nullptr;
  delete[] m_pHashTable;
  m_pHashTable = table;
  m_nHashTableSize = size;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
typename CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::CAssoc* CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::GetAssocAt(
    ARG_KEY key, UINT& bucket) const {
  bucket = HashKey(key) % m_nHashTableSize;
  if (!m_pHashTable) return nullptr;
  for (CAssoc* assoc = m_pHashTable[bucket]; assoc; assoc = assoc->pNext)
    if (MapKeysEqual(assoc->key, key)) return assoc;
  return nullptr;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
VALUE& CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::operator[](ARG_KEY key) {
  UINT bucket;
  CAssoc* assoc = GetAssocAt(key, bucket);
  if (assoc) return assoc->value;
  if (!m_pHashTable) m_pHashTable = new CAssoc*[m_nHashTableSize]();
  assoc = NewAssoc();
  assoc->nHashValue = bucket;
  assoc->key = key;
  assoc->pNext = m_pHashTable[bucket];
  m_pHashTable[bucket] = assoc;
  return assoc->value;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
BOOL CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::RemoveKey(ARG_KEY key) {
  if (!m_pHashTable) return FALSE;
  CAssoc** link = &m_pHashTable[HashKey(key) % m_nHashTableSize];
  for (; *link; link = &(*link)->pNext) {
    if (!MapKeysEqual((*link)->key, key)) continue;
    CAssoc* found = *link;
    *link = found->pNext;
    FreeAssoc(found);
    return TRUE;
  }
  return FALSE;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
void CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::RemoveAll() {
  for (UINT bucket = 0; m_pHashTable && bucket < m_nHashTableSize; ++bucket) {
    for (CAssoc* assoc = m_pHashTable[bucket]; assoc; assoc = assoc->pNext) {
      assoc->key.~KEY();
      assoc->value.~VALUE();
    }
  }
  delete[] m_pHashTable;
  m_pHashTable = nullptr;
  CNodeBlock::FreeChain(m_pBlocks);
  m_pFreeList = nullptr;
  m_nCount = 0;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
void CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::GetNextAssoc(POSITION& pos, KEY& key, VALUE& value) const {
  CAssoc* assoc = pos == BEFORE_START_POSITION ? FirstFromBucket(0) : reinterpret_cast<CAssoc*>(pos);
  if (!assoc) {
    pos = NULL;
    return QUORL_IGNORED_ASSERT();
  }
  CAssoc* next = assoc->pNext ? assoc->pNext : FirstFromBucket(assoc->nHashValue + 1);
  pos = reinterpret_cast<POSITION>(next);
  key = assoc->key;
  value = assoc->value;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
typename CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::CAssoc* CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::FirstFromBucket(
    UINT bucket) const {
  for (; m_pHashTable && bucket < m_nHashTableSize; ++bucket)
    if (m_pHashTable[bucket]) return m_pHashTable[bucket];
  return nullptr;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
typename CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::CAssoc* CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::NewAssoc() {
  CAssoc* assoc = TakeFreeNode(m_pFreeList, m_pBlocks, m_nBlockSize);
  new (&assoc->key) KEY();
  new (&assoc->value) VALUE();
  ++m_nCount;
  return assoc;
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
void CMap<KEY, ARG_KEY, VALUE, ARG_VALUE>::FreeAssoc(CAssoc* assoc) {
  assoc->key.~KEY();
  assoc->value.~VALUE();
  ReturnFreeNode(m_pFreeList, assoc);
  if (--m_nCount == 0) RemoveAll();
}
