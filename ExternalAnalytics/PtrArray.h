// A growable array of owned pointers with the growth rule the overlay objects
// and their trail points share: the stored step, or when it is 0, 4 below 32
// elements, 1024 above 8199, else size / 8; the first allocation holds one.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>

template <typename T>
class CPtrArrayOf {
 public:
  CPtrArrayOf() = default;
  ~CPtrArrayOf() { DeleteAll(); }
  CPtrArrayOf(const CPtrArrayOf&) = delete;
  CPtrArrayOf& operator=(const CPtrArrayOf&) = delete;

  int GetSize() const { return m_size; }
  T* GetAt(int i) const { return m_data[i]; }

  // Appends and takes ownership.
  void Add(T* element) {
    if (m_size == m_capacity) Grow();
    m_data[m_size++] = element;
  }

  // Deletes every element and frees the storage.
  void DeleteAll() {
    for (int i = 0; i < m_size; ++i) delete m_data[i];
    free(m_data);
    m_data = nullptr;
    m_size = m_capacity = 0;
  }

 private:
  void Grow() {
    int step = m_growBy;
    if (step == 0) step = m_size < 32 ? 4 : (m_size > 8199 ? 1024 : m_size / 8);
    int capacity = m_capacity == 0 ? 1 : (m_size + 1 > m_capacity + step ? m_size + 1 : m_capacity + step);
    T** data = static_cast<T**>(calloc(size_t(capacity), sizeof(T*)));
    if (!data) throw std::bad_alloc();
    if (m_size) memcpy(data, m_data, sizeof(T*) * size_t(m_size));
    free(m_data);
    m_data = data;
    m_capacity = capacity;
  }

  T** m_data = nullptr;
  int m_size = 0;
  int m_capacity = 0;
  int m_growBy = 0;
};
