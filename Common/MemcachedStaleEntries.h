// Cache entries that may be older than the settings database.
//
// Entries never expire, so a write, delete or clear that did not reach
// memcached (left out while the server was known down, or failed) would leave
// the entry it meant to change behind for good, for every process sharing the
// cache. The keys of such writes are remembered, and the next client that
// reaches the server removes them before its own operation; past kMaxKeys, or
// after a clear, the whole cache is flushed instead. Until then other
// processes may still read them.
//
// No request is sent under the lock. One client removes at a time and the
// others do not wait for it: meanwhile a read of a remembered entry goes
// without the cache (the registry reads the database), and every other
// operation runs as it would. A server that does not answer thus costs each
// operation one time-out at most, never a queue of them.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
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
  // Removes what is remembered through memc, unless another client is
  // removing it now (then it returns at once). MEMCACHED_SUCCESS unless a
  // request failed: then that failure, and what is left stays remembered.
  // A write that misses the server meanwhile stays remembered too, even when
  // its key was among those removed.
  memcached_return_t Remove(memcached_st* memc);
  // Whether the entry of key (stored form) may still be older than the
  // database: it is remembered and not removed yet.
  bool MayBeStale(const char* key, size_t keyLength) const;

 private:
  // Each note is numbered, so that a removal forgets only the notes it
  // removed the entries of.
  using Number = unsigned long long;

  // Past the bound, or after a clear: one flush after every note so far.
  void FlushLater();
  void Forget(bool flushed, Number all, const std::map<std::string, Number>& removed);

  mutable std::mutex m_lock;
  Number m_lastNumber = 0;
  std::map<std::string, Number> m_keys;  // empty while m_all
  bool m_all = false;
  Number m_allNumber = 0;  // the last note a flush must follow
  bool m_removing = false;
};
