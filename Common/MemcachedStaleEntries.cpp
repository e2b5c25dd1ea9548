/*
 * Remembers, for the whole process, the stored keys whose writes missed the server, and numbers
 * each note. Note and NoteAll record under the lock. Remove copies the notes, then sends the flush
 * or the deletes with the lock released. Forget afterwards drops only the notes that Remove
 * handled.
 */
#include "Common/MemcachedStaleEntries.h"

#include <utility>

#include "CommonL/LibraryStatic.h"

MemcachedStaleEntries& MemcachedStaleEntries::Process() {
  static LibraryStatic<MemcachedStaleEntries> entries;
  return entries.Get();
}

void MemcachedStaleEntries::Note(const char* key, size_t keyLength) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::string stored(key, keyLength);
  // A new key is kept only while fewer than kMaxKeys are remembered, and a key already held just
  // takes the newer number. The 1025th distinct key turns everything into one flush.
  if (!m_all && (m_keys.size() < kMaxKeys || m_keys.count(stored))) {
    m_keys[std::move(stored)] = ++m_lastNumber;
    return;
  }
  FlushLater();
}

void MemcachedStaleEntries::NoteAll() {
  std::lock_guard<std::mutex> hold(m_lock);
  FlushLater();
}

void MemcachedStaleEntries::FlushLater() {
  m_keys.clear();
  m_all = true;
  m_allNumber = ++m_lastNumber;
}

bool MemcachedStaleEntries::MayBeStale(const char* key, size_t keyLength) const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_all || m_keys.count(std::string(key, keyLength)) != 0;
}

memcached_return_t MemcachedStaleEntries::Remove(memcached_st* memc) {
  bool all = false;
  Number allNumber = 0;
  std::map<std::string, Number> keys;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // When another client is removing, or nothing is remembered, this returns success at once
    // without waiting.
    if (m_removing || (!m_all && m_keys.empty())) return MEMCACHED_SUCCESS;
    m_removing = true;
    all = m_all;
    allNumber = m_allNumber;
    keys = m_keys;
  }
  memcached_return_t result = all ? memcached_flush(memc, 0) : MEMCACHED_SUCCESS;
  const bool flushed = all && result == MEMCACHED_SUCCESS;
  std::map<std::string, Number> removed;
  // Stops at the first failed request, and a missing entry counts as removed. After a failed flush
  // no key is tried.
  for (auto key = keys.begin(); key != keys.end() && result == MEMCACHED_SUCCESS; ++key) {
    memcached_return_t deleted = memcached_delete(memc, key->first.data(), key->first.size(), 0);
    if (deleted == MEMCACHED_SUCCESS || deleted == MEMCACHED_NOTFOUND)
      removed.insert(*key);
    else
      result = deleted;
  }
  Forget(flushed, allNumber, removed);
  return result;
}

void MemcachedStaleEntries::Forget(bool flushed, Number all, const std::map<std::string, Number>& removed) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_removing = false;
  // A clear noted during the removal has raised m_allNumber, so m_all stays set. A key noted again
  // meanwhile carries a higher number and stays too.
  if (flushed && m_allNumber == all) m_all = false;
  for (const auto& key : removed) {
    auto kept = m_keys.find(key.first);
    if (kept != m_keys.end() && kept->second == key.second) m_keys.erase(kept);
  }
}
