#include "Common/MemcachedClient.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "Common/Base64.h"
#include "CommonL/Log.h"

namespace {

const char kServerAddress[] = "127.0.0.1";
const in_port_t kServerPort = 11211;
// Base64 never produces "#", so a digest key cannot equal a plain one.
const char kDigestKeyMark = '#';

int KeyLengthForLog(size_t keyLength) { return keyLength > 4096 ? 4096 : int(keyLength); }

// A caller's key in the form memcached stores it.
struct RegulatedKey {
  RegulatedKey(const char* key, size_t keyLength)
      : ok(CMemcachedClient::RegulateKey(key, keyLength, text, &length) == 1) {}
  char text[CMemcachedClient::kRegulatedKeySize];
  size_t length = 0;
  bool ok;
};

void Free(memcached_server_st* servers, memcached_st* memc) {
  if (servers) memcached_server_list_free(servers);
  if (memc) memcached_free(memc);
}

// Every registry read makes a client of its own; each would open a connection
// of its own and leave it in TIME_WAIT when done. A few handles whose
// connections last are kept between clients instead. A handle serves one
// client at a time.
class IdleHandles {
 public:
  static constexpr size_t kMax = 8;
  struct Handle {
    memcached_server_st* servers;
    memcached_st* memc;
  };

  static bool Take(Handle& handle) {
    if (s_closed.load()) return false;
    IdleHandles& idle = Instance();
    std::lock_guard<std::mutex> hold(idle.m_lock);
    if (idle.m_handles.empty()) return false;
    handle = idle.m_handles.back();
    idle.m_handles.pop_back();
    return true;
  }
  static void Give(const Handle& handle) {
    if (!s_closed.load()) {
      IdleHandles& idle = Instance();
      std::lock_guard<std::mutex> hold(idle.m_lock);
      if (idle.m_handles.size() < kMax) {
        idle.m_handles.push_back(handle);
        return;
      }
    }
    Free(handle.servers, handle.memc);
  }

  // The library's unloading closes the kept connections; a client released
  // after that frees its handle itself.
  ~IdleHandles() {
    s_closed.store(true);
    for (const Handle& handle : m_handles) Free(handle.servers, handle.memc);
  }

 private:
  static IdleHandles& Instance() {
    static IdleHandles idle;
    return idle;
  }
  // Trivially destructible, so it can be read after the instance is gone.
  static inline std::atomic<bool> s_closed{false};
  std::mutex m_lock;
  std::vector<Handle> m_handles;
};

}  // namespace

CMemcachedClient::CMemcachedClient() { Initialize(); }

CMemcachedClient::~CMemcachedClient() { Release(); }

void CMemcachedClient::Release() {
  // A handle that saw its connection fail is not handed on: the next client
  // starts with a fresh one.
  if (m_pServers && m_pMemc && !m_bFailed)
    IdleHandles::Give({m_pServers, m_pMemc});
  else
    Free(m_pServers, m_pMemc);
  m_pServers = nullptr;
  m_pMemc = nullptr;
  m_bFailed = false;
}

int CMemcachedClient::Initialize() {
  IdleHandles::Handle kept{};
  if (IdleHandles::Take(kept)) {
    m_pServers = kept.servers;
    m_pMemc = kept.memc;
    m_nStatus = 1;
    return 1;
  }
  m_pMemc = memcached_create(nullptr);
  memcached_return_t rc = MEMCACHED_SUCCESS;
  m_pServers = memcached_server_list_append(nullptr, kServerAddress, kServerPort, &rc);
  if (!m_pServers || rc != MEMCACHED_SUCCESS) {
    LOG_ERROR("MemcachedClient: Server List Append Failure: %s\n", kServerAddress);
    HandleError(rc);
    return 0;
  }
  rc = m_pMemc ? memcached_server_push(m_pMemc, m_pServers) : MEMCACHED_MEMORY_ALLOCATION_FAILURE;
  if (rc != MEMCACHED_SUCCESS) {
    LOG_ERROR("MemcachedClient: Server Push Failure: %s\n", kServerAddress);
    HandleError(rc);
    return 0;
  }
  m_nStatus = 1;
  return 1;
}

int CMemcachedClient::Finalize() {
  Release();
  m_nStatus = 1;
  return 1;
}

int CMemcachedClient::Reconnect() {
  LOG_WARNING("MemcachedClient Reconnecting...");
  m_bFailed = true;
  Release();
  return Initialize();
}

void CMemcachedClient::HandleError(memcached_return_t result) {
  LOG_WARNING("MemcachedClient: %s\n", m_pMemc ? memcached_strerror(m_pMemc, result) : "no memcached handle");
}

int CMemcachedClient::RegulateKey(const char* key, size_t keyLength, char* out, size_t* outLength) {
  BYTE digest[EVP_MAX_MD_SIZE];
  const BYTE* bytes = reinterpret_cast<const BYTE*>(key);
  size_t length = keyLength;
  bool digested = keyLength > kMaxPlainKeyLength;
  if (digested) {
    unsigned int digestLength = 0;
    if (EVP_Digest(key, keyLength, digest, &digestLength, EVP_sha256(), nullptr) != 1) return 0;
    bytes = digest;
    length = digestLength;
  }
  CBase64 base64;
  base64.Encode(bytes, DWORD(length), 0);
  const char* encoded = reinterpret_cast<const char*>(base64.EncodedMessage());
  size_t used = 0;
  if (digested) out[used++] = kDigestKeyMark;
  size_t encodedLength = strlen(encoded);
  memcpy(out + used, encoded, encodedLength + 1);
  *outLength = used + encodedLength;
  return 1;
}

int CMemcachedClient::Set(const char* key, size_t keyLength, const char* value, size_t valueLength,
                          time_t expiration) {
  RegulatedKey regulated(key, keyLength);
  memcached_return_t rc = MEMCACHED_FAILURE;
  if (m_pMemc && regulated.ok)
    rc = memcached_set(m_pMemc, regulated.text, regulated.length, value, valueLength, expiration, 0);
  return Outcome(rc, LOGLEVEL_ERROR, "Cache Write Failed", key, keyLength);
}

int CMemcachedClient::Get(const char* key, size_t keyLength, char** value, size_t* valueLength) {
  RegulatedKey regulated(key, keyLength);
  memcached_return_t rc = MEMCACHED_FAILURE;
  uint32_t flags = 0;
  char* found = nullptr;
  size_t foundLength = 0;
  if (m_pMemc && regulated.ok) found = memcached_get(m_pMemc, regulated.text, regulated.length, &foundLength, &flags, &rc);
  if (!found && rc == MEMCACHED_SUCCESS) rc = MEMCACHED_NOTFOUND;
  if (!Outcome(rc, LOGLEVEL_WARNING, "Cache Get Miss", key, keyLength)) {
    free(found);
    return 0;
  }
  *value = found;
  *valueLength = foundLength;
  return 1;
}

int CMemcachedClient::Delete(const char* key, size_t keyLength, time_t expiration) {
  RegulatedKey regulated(key, keyLength);
  memcached_return_t rc = MEMCACHED_FAILURE;
  if (m_pMemc && regulated.ok) rc = memcached_delete(m_pMemc, regulated.text, regulated.length, expiration);
  return Outcome(rc, LOGLEVEL_WARNING, "Cache Delete Error", key, keyLength);
}

int CMemcachedClient::Outcome(memcached_return_t result, int level, const char* failure, const char* key,
                              size_t keyLength) {
  if (result == MEMCACHED_SUCCESS) {
    m_nStatus = 1;
    return 1;
  }
  if (result != MEMCACHED_NOTFOUND) m_bFailed = true;
  // Keys name settings, never their values, so they may be logged.
  LogOutputLevel(level, __FILE__, __LINE__, __FUNCTION__, "MemcachedClient: %s: Key:'%.*s'\n", failure,
                 KeyLengthForLog(keyLength), key);
  HandleError(result);
  return 0;
}

int CMemcachedClient::Clear() {
  memcached_return_t rc = m_pMemc ? memcached_flush(m_pMemc, 0) : MEMCACHED_FAILURE;
  if (rc != MEMCACHED_SUCCESS) {
    m_bFailed = true;
    LOG_ERROR("MemcachedClient: Cache Failed to Clear");
    HandleError(rc);
    return 0;
  }
  m_nStatus = 1;
  return 1;
}
