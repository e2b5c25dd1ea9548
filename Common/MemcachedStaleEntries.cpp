#include "Common/MemcachedStaleEntries.h"

#include <utility>

MemcachedStaleEntries& MemcachedStaleEntries::Process() {
  static MemcachedStaleEntries entries;
  return entries;
}

void MemcachedStaleEntries::Note(const char* key, size_t keyLength) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_all) return;
  std::string stored(key, keyLength);
  if (m_keys.size() < kMaxKeys || m_keys.count(stored)) {
    m_keys.insert(std::move(stored));
    return;
  }
  m_keys.clear();
  m_all = true;
}

void MemcachedStaleEntries::NoteAll() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_keys.clear();
  m_all = true;
}

memcached_return_t MemcachedStaleEntries::Remove(memcached_st* memc) {
  // Held across the requests: a write that fails meanwhile is noted after
  // them, never lost among keys already removed.
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_all) {
    memcached_return_t result = memcached_flush(memc, 0);
    if (result != MEMCACHED_SUCCESS) return result;
    m_all = false;
  }
  while (!m_keys.empty()) {
    const std::string& key = *m_keys.begin();
    memcached_return_t result = memcached_delete(memc, key.data(), key.size(), 0);
    if (result != MEMCACHED_SUCCESS && result != MEMCACHED_NOTFOUND) return result;
    m_keys.erase(m_keys.begin());
  }
  return MEMCACHED_SUCCESS;
}
