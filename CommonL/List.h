// The doubly linked lists of the code base: CStringList holds CString values,
// CPtrList untyped pointers it does not own. Both share CNodeList, which holds
// the fields (head, tail, count, free list, block chain, block size) in the
// order the code base lays them out.
#pragma once

#include <new>

#include "CommonL/CString.h"
#include "CommonL/Log.h"
#include "CommonL/NodeBlock.h"
#include "CommonL/Position.h"
#include "CommonL/WinTypes.h"

// LIST is the public list class (its own type is what AddHead/AddTail of a
// whole list take); ARG_VALUE is how a value is passed in.
template <class LIST, class VALUE, class ARG_VALUE>
class CNodeList {
 public:
  struct CNode {
    CNode* pNext;
    CNode* pPrev;
    VALUE data;
  };

  explicit CNodeList(int blockSize) : m_nBlockSize(CheckedBlockSize(blockSize)) {}
  ~CNodeList() { RemoveAll(); }
  CNodeList(const CNodeList&) = delete;
  CNodeList& operator=(const CNodeList&) = delete;

  int GetCount() const { return m_nCount; }
  BOOL IsEmpty() const { return m_nCount == 0; }
  POSITION GetHeadPosition() const { return ToPosition(m_pNodeHead); }
  POSITION GetTailPosition() const { return ToPosition(m_pNodeTail); }
  const VALUE& GetAt(POSITION pos) const {
    const CNode* node = ToNode(pos);
    return node ? node->data : NoValue();
  }
  // Steps pos to the neighbour (NULL past the end) and returns the value of
  // the node it leaves, so the caller may remove that node afterwards.
  const VALUE& GetNext(POSITION& pos) const { return Step(pos, &CNode::pNext); }
  const VALUE& GetPrev(POSITION& pos) const { return Step(pos, &CNode::pPrev); }

  POSITION AddHead(ARG_VALUE value) { return InsertBefore(NULL, value); }
  POSITION AddTail(ARG_VALUE value) { return InsertAfter(NULL, value); }
  void AddHead(LIST* other);
  void AddTail(LIST* other);
  POSITION InsertBefore(POSITION pos, ARG_VALUE value);
  POSITION InsertAfter(POSITION pos, ARG_VALUE value);

  // On an empty list: logged, and the empty value (NULL or "") is returned.
  VALUE RemoveHead() { return RemoveEnd(m_pNodeHead); }
  VALUE RemoveTail() { return RemoveEnd(m_pNodeTail); }
  void RemoveAt(POSITION pos);
  void RemoveAll();

  POSITION FindIndex(int index) const;

 protected:
  // The first node after startAfter (from the head when NULL) whose value
  // equals value; the public Find of each list fixes how values compare.
  template <class ARG_FIND>
  POSITION FindValue(ARG_FIND value, POSITION startAfter) const;
  CNode* NewNode(CNode* prev, CNode* next);
  void FreeNode(CNode* node);
  static CNode* ToNode(POSITION pos) { return reinterpret_cast<CNode*>(pos); }
  static POSITION ToPosition(const CNode* node) { return reinterpret_cast<POSITION>(const_cast<CNode*>(node)); }

  CNode* m_pNodeHead = nullptr;
  CNode* m_pNodeTail = nullptr;
  int m_nCount = 0;
  CNode* m_pNodeFree = nullptr;
  CNodeBlock* m_pBlocks = nullptr;
  int m_nBlockSize;

 private:
  // What a read through a NULL position gives after it has been logged.
  static const VALUE& NoValue() {
    QUORL_IGNORED_ASSERT();
    static const VALUE empty{};
    return empty;
  }
  const VALUE& Step(POSITION& pos, CNode* CNode::*link) const {
    const CNode* node = ToNode(pos);
    if (!node) return NoValue();
    pos = ToPosition(node->*link);
    return node->data;
  }
  // Puts a new node holding value between prev and next (NULL: the list's end).
  POSITION Link(CNode* prev, CNode* next, ARG_VALUE value);
  VALUE RemoveEnd(CNode* end);
};

class CStringList : public CNodeList<CStringList, CString, const CString&> {
 public:
  explicit CStringList(int blockSize = 10) : CNodeList(blockSize) {}
  POSITION Find(const char* value, POSITION startAfter = NULL) const {
    return FindValue<const char*>(value ? value : "", startAfter);
  }

 private:
  friend void SortList(CStringList* list);
};

class CPtrList : public CNodeList<CPtrList, void*, void*> {
 public:
  explicit CPtrList(int blockSize = 10) : CNodeList(blockSize) {}
  POSITION Find(void* value, POSITION startAfter = NULL) const { return FindValue<void*>(value, startAfter); }
};

template <class LIST, class VALUE, class ARG_VALUE>
typename CNodeList<LIST, VALUE, ARG_VALUE>::CNode* CNodeList<LIST, VALUE, ARG_VALUE>::NewNode(CNode* prev,
                                                                                              CNode* next) {
  CNode* node = TakeFreeNode(m_pNodeFree, m_pBlocks, m_nBlockSize);
  node->pPrev = prev;
  node->pNext = next;
  new (&node->data) VALUE();
  ++m_nCount;
  return node;
}

template <class LIST, class VALUE, class ARG_VALUE>
void CNodeList<LIST, VALUE, ARG_VALUE>::FreeNode(CNode* node) {
  node->data.~VALUE();
  ReturnFreeNode(m_pNodeFree, node);
  if (--m_nCount == 0) RemoveAll();
}

template <class LIST, class VALUE, class ARG_VALUE>
void CNodeList<LIST, VALUE, ARG_VALUE>::RemoveAll() {
  for (CNode* node = m_pNodeHead; node; node = node->pNext) node->data.~VALUE();
  CNodeBlock::FreeChain(m_pBlocks);
  m_pNodeHead = m_pNodeTail = m_pNodeFree = nullptr;
  m_nCount = 0;
}

template <class LIST, class VALUE, class ARG_VALUE>
POSITION CNodeList<LIST, VALUE, ARG_VALUE>::InsertBefore(POSITION pos, ARG_VALUE value) {
  CNode* next = pos ? ToNode(pos) : m_pNodeHead;
  return Link(next ? next->pPrev : nullptr, next, value);
}

template <class LIST, class VALUE, class ARG_VALUE>
POSITION CNodeList<LIST, VALUE, ARG_VALUE>::InsertAfter(POSITION pos, ARG_VALUE value) {
  CNode* prev = pos ? ToNode(pos) : m_pNodeTail;
  return Link(prev, prev ? prev->pNext : nullptr, value);
}

template <class LIST, class VALUE, class ARG_VALUE>
POSITION CNodeList<LIST, VALUE, ARG_VALUE>::Link(CNode* prev, CNode* next, ARG_VALUE value) {
  CNode* node = NewNode(prev, next);
  node->data = value;
  (prev ? prev->pNext : m_pNodeHead) = node;
  (next ? next->pPrev : m_pNodeTail) = node;
  return ToPosition(node);
}

// other may be this list: only the values it held before the call are copied.
template <class LIST, class VALUE, class ARG_VALUE>
void CNodeList<LIST, VALUE, ARG_VALUE>::AddHead(LIST* other) {
  if (!other) return QUORL_IGNORED_ASSERT();
  POSITION pos = other->GetTailPosition();
  for (int left = other->GetCount(); left > 0; --left) AddHead(other->GetPrev(pos));
}

template <class LIST, class VALUE, class ARG_VALUE>
void CNodeList<LIST, VALUE, ARG_VALUE>::AddTail(LIST* other) {
  if (!other) return QUORL_IGNORED_ASSERT();
  POSITION pos = other->GetHeadPosition();
  for (int left = other->GetCount(); left > 0; --left) AddTail(other->GetNext(pos));
}

template <class LIST, class VALUE, class ARG_VALUE>
void CNodeList<LIST, VALUE, ARG_VALUE>::RemoveAt(POSITION pos) {
  CNode* node = ToNode(pos);
  if (!node) return QUORL_IGNORED_ASSERT();
  (node->pPrev ? node->pPrev->pNext : m_pNodeHead) = node->pNext;
  (node->pNext ? node->pNext->pPrev : m_pNodeTail) = node->pPrev;
  FreeNode(node);
}

template <class LIST, class VALUE, class ARG_VALUE>
VALUE CNodeList<LIST, VALUE, ARG_VALUE>::RemoveEnd(CNode* end) {
  if (!end) {
    QUORL_IGNORED_ASSERT();
    return VALUE();
  }
  VALUE value = end->data;
  RemoveAt(ToPosition(end));
  return value;
}

template <class LIST, class VALUE, class ARG_VALUE>
POSITION CNodeList<LIST, VALUE, ARG_VALUE>::FindIndex(int index) const {
  if (index < 0 || index >= m_nCount) return NULL;
  CNode* node = m_pNodeHead;
  while (index-- > 0) node = node->pNext;
  return ToPosition(node);
}

template <class LIST, class VALUE, class ARG_VALUE>
template <class ARG_FIND>
POSITION CNodeList<LIST, VALUE, ARG_VALUE>::FindValue(ARG_FIND value, POSITION startAfter) const {
  CNode* node = startAfter ? ToNode(startAfter)->pNext : m_pNodeHead;
  for (; node; node = node->pNext)
    if (node->data == value) return ToPosition(node);
  return NULL;
}
