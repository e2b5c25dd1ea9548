// Cache entries that may be older than the settings database.
//
// Entries never expire, so a write, delete or clear that did not reach
// memcached (left out while the server was known down, or failed) would leave
// the entry it meant to change behind for good, for every process sharing the
// cache. The keys of such writes are remembered, and removed before the cache
// serves this process again; past kMaxKeys, or after a clear, the whole cache
// is flushed instead. Until then other processes may still read them.
#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>

#include <libmemcached/memcached.h>

class MemcachedStaleEntries {
 public:
  static constexpr size_t kMaxKeys = 1024;

  // The one memory of the process, shared by every client.
  static MemcachedStaleEntries& Process();

  // A write of key (in its stored form) did not reach the server.
  void Note(const char* key, size_t keyLength);
  // A clear did not reach the server.
  void NoteAll();
  // Removes what is remembered through memc: MEMCACHED_SUCCESS once nothing
  // is left, else the failure that stopped it (what is left stays
  // remembered). Other clients wait meanwhile, so none reads an entry that is
  // about to go.
  memcached_return_t Remove(memcached_st* memc);

 private:
  std::mutex m_lock;
  std::set<std::string> m_keys;
  bool m_all = false;
};
