// The client of the local memcached server that caches registry answers.
// Every registry object owns one; the server is always 127.0.0.1:11211. A
// released client's handle, with its open connection, serves the next one.
// Keys are given as text and stored under an encoded form (RegulateKey).
// While the server is known down (MemcachedAvailability) the operations fail
// at once without a word: the outage is reported once for the process. A
// write, delete or clear that misses the server leaves no older entry there
// for long: the next operation that reaches the server removes the entries it
// meant to change first, and until then a read of one of them goes without
// the cache (MemcachedStaleEntries).
#pragma once

#include <ctime>
#include <functional>

#include <libmemcached/memcached.h>

#include "CommonL/WinTypes.h"

class CMemcachedClient {
 public:
  // The longest key stored under its own bytes; longer keys go by a digest.
  static constexpr DWORD kMaxPlainKeyLength = 180;
  // Room RegulateKey needs for any key (Base64 of 180 bytes, and its NUL).
  static constexpr DWORD kRegulatedKeySize = 241;

  CMemcachedClient();
  ~CMemcachedClient();
  CMemcachedClient(const CMemcachedClient&) = delete;
  CMemcachedClient& operator=(const CMemcachedClient&) = delete;

  int Initialize();
  int Finalize();
  int Reconnect();

  // Each returns 1 on success and 0 (logged) on failure or a miss.
  int Set(const char* key, size_t keyLength, const char* value, size_t valueLength, time_t expiration);
  // *value: a malloc()ed block for the caller to free(), NUL-terminated after *valueLength bytes.
  int Get(const char* key, size_t keyLength, char** value, size_t* valueLength);
  int Delete(const char* key, size_t keyLength, time_t expiration);
  // Empties the whole cache.
  int Clear();

  void HandleError(memcached_return_t result);
  // Base64 of the key's bytes; a key longer than kMaxPlainKeyLength becomes
  // "#" and the Base64 of its SHA-256 digest, so long keys cannot share an
  // entry. out must hold kRegulatedKeySize bytes.
  static int RegulateKey(const char* key, size_t keyLength, char* out, size_t* outLength);

  int GetStatus() const { return m_nStatus; }

 private:
  using Operation = std::function<memcached_return_t(memcached_st*)>;

  // A handle of its own, never a kept one.
  int Create();
  void Release();
  const char* ErrorText(memcached_return_t result) const;
  // Runs operation unless the server is known down, after the stale entries
  // are removed (unless another client removes them); false when the server
  // was not reached (then reported, not logged per operation) or a read left
  // it alone. A kept connection that broke is given up and the
  // operation repeated once on a new one. failure and key describe the
  // operation for the report.
  bool Attempt(const Operation& operation, const char* failure, const char* key, size_t keyLength,
               memcached_return_t& result);
  // 1 for success; otherwise logs "MemcachedClient: <failure>: Key:'<key>'" and the library's reason.
  int Outcome(memcached_return_t result, int level, const char* failure, const char* key, size_t keyLength);

  int m_nStatus = 1;
  memcached_server_st* m_pServers = nullptr;
  memcached_st* m_pMemc = nullptr;
  // An operation failed for another reason than a miss: the connection may be
  // broken, so the handle is freed rather than kept for the next client.
  bool m_bFailed = false;
  // The handle's connection served before (a kept one, or an earlier call).
  bool m_bConnected = false;
};
