#include "Common/MemcachedClient.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "Common/Base64.h"
#include "Common/MemcachedAvailability.h"
#include "Common/MemcachedStaleEntries.h"
#include "CommonL/LibraryStatic.h"
#include "CommonL/Log.h"

namespace {

const char kServerAddress[] = "127.0.0.1";
const in_port_t kServerPort = 11211;
// Base64 never produces "#", so a digest key cannot equal a plain one.
const char kDigestKeyMark = '#';
// What an operation answers that did not ask the server; no request answers it.
const memcached_return_t kLeftAlone = MEMCACHED_MAXIMUM_RETURN;

int KeyLengthForLog(size_t keyLength) { return keyLength > 4096 ? 4096 : int(keyLength); }

// A caller's key in the form memcached stores it.
struct RegulatedKey {
  RegulatedKey(const char* key, size_t keyLength)
      : ok(CMemcachedClient::RegulateKey(key, keyLength, text, &length) == 1) {}
  char text[CMemcachedClient::kRegulatedKeySize];
  size_t length = 0;
  bool ok;
};

// A write of key missed the server: the entry it meant to change goes
// before the cache serves again.
void LeftBehind(const RegulatedKey& key) {
  MemcachedStaleEntries& stale = MemcachedStaleEntries::Process();
  if (key.ok)
    stale.Note(key.text, key.length);
  else
    stale.NoteAll();
}

void Free(memcached_server_st* servers, memcached_st* memc) {
  if (servers) memcached_server_list_free(servers);
  if (memc) memcached_free(memc);
}

// The server could not be reached, or the connection broke: unlike a miss or
// a refused value, nothing about the request itself.
bool IsConnectionFailure(memcached_return_t result) {
  switch (result) {
    case MEMCACHED_CONNECTION_FAILURE:
    case MEMCACHED_CONNECTION_BIND_FAILURE:
    case MEMCACHED_HOST_LOOKUP_FAILURE:
    case MEMCACHED_WRITE_FAILURE:
    case MEMCACHED_READ_FAILURE:
    case MEMCACHED_UNKNOWN_READ_FAILURE:
    case MEMCACHED_PARTIAL_READ:
    case MEMCACHED_ERRNO:
    case MEMCACHED_TIMEOUT:
    case MEMCACHED_SERVER_MARKED_DEAD:
    case MEMCACHED_SERVER_TEMPORARILY_DISABLED:
    // What a flush answers when its one server failed.
    case MEMCACHED_SOME_ERRORS:
      return true;
    default:
      return false;
  }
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

  // A kept connection found broken (the server restarted): the others are
  // as old, so none of them serves again.
  static void DropAll() {
    std::vector<Handle> dropped;
    if (!s_closed.load()) {
      IdleHandles& idle = Instance();
      std::lock_guard<std::mutex> hold(idle.m_lock);
      dropped.swap(idle.m_handles);
    }
    for (const Handle& handle : dropped) Free(handle.servers, handle.memc);
  }

  // The library's unloading closes the kept connections; a client released
  // after that frees its handle itself.
  ~IdleHandles() {
    s_closed.store(true);
    for (const Handle& handle : m_handles) Free(handle.servers, handle.memc);
  }

 private:
  static IdleHandles& Instance() {
    static LibraryStatic<IdleHandles> idle;
    return idle.Get();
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
  m_bConnected = false;
}

int CMemcachedClient::Initialize() {
  IdleHandles::Handle kept{};
  if (IdleHandles::Take(kept)) {
    m_pServers = kept.servers;
    m_pMemc = kept.memc;
    m_bConnected = true;
    m_nStatus = 1;
    return 1;
  }
  return Create();
}

int CMemcachedClient::Create() {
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
  // Asked for by name: the server is tried at once, even when known down.
  MemcachedAvailability::Process().TryNow();
  return Initialize();
}

bool CMemcachedClient::Attempt(const Operation& operation, const char* failure, const char* key, size_t keyLength,
                               memcached_return_t& result) {
  MemcachedAvailability& server = MemcachedAvailability::Process();
  // Known down: the caller goes without the cache, and nothing is logged.
  if (!server.WorthTrying()) return false;
  if (!m_pMemc) {
    result = MEMCACHED_FAILURE;  // the handle could not be made: the caller logs it as its own failure
    return true;
  }
  // Entries left behind by writes that missed the server go first, unless
  // another client is removing them: a read must not be served one of them.
  auto afterStaleEntries = [&operation](memcached_st* memc) {
    memcached_return_t removed = MemcachedStaleEntries::Process().Remove(memc);
    return removed == MEMCACHED_SUCCESS ? operation(memc) : removed;
  };
  result = afterStaleEntries(m_pMemc);
  if (IsConnectionFailure(result) && result != MEMCACHED_TIMEOUT && m_bConnected) {
    // A connection that served before and broke now is most likely one the
    // server dropped when it restarted: once more on a new one. (A server
    // that does not answer in time would keep a new one waiting as long.)
    IdleHandles::DropAll();
    m_bFailed = true;
    Release();
    if (Create()) result = afterStaleEntries(m_pMemc);
  }
  if (IsConnectionFailure(result)) {
    m_bFailed = true;
    std::string what = std::string(failure);
    if (key) what += ": Key:'" + std::string(key, size_t(KeyLengthForLog(keyLength))) + "'";
    server.Unreachable(what + " (" + ErrorText(result) + ")");
    return false;
  }
  // A read that left the server alone tells nothing of it.
  if (result == kLeftAlone) return false;
  m_bConnected = true;
  server.Answered();
  return true;
}

const char* CMemcachedClient::ErrorText(memcached_return_t result) const {
  return m_pMemc ? memcached_strerror(m_pMemc, result) : "no memcached handle";
}

void CMemcachedClient::HandleError(memcached_return_t result) { LOG_WARNING("MemcachedClient: %s\n", ErrorText(result)); }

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
  const char failure[] = "Cache Write Failed";
  RegulatedKey regulated(key, keyLength);
  memcached_return_t rc = MEMCACHED_FAILURE;
  auto set = [&](memcached_st* memc) {
    return memcached_set(memc, regulated.text, regulated.length, value, valueLength, expiration, 0);
  };
  bool reached = regulated.ok && Attempt(set, failure, key, keyLength, rc);
  if (!reached || rc != MEMCACHED_SUCCESS) LeftBehind(regulated);
  if (regulated.ok && !reached) return 0;
  return Outcome(rc, LOGLEVEL_ERROR, failure, key, keyLength);
}

int CMemcachedClient::Get(const char* key, size_t keyLength, char** value, size_t* valueLength) {
  const char failure[] = "Cache Get Miss";
  RegulatedKey regulated(key, keyLength);
  memcached_return_t rc = MEMCACHED_FAILURE;
  char* found = nullptr;
  size_t foundLength = 0;
  auto get = [&](memcached_st* memc) {
    // Its entry may still be older than the database, and another client is
    // removing it (or a write missed the server again meanwhile): the caller
    // reads the database rather than wait.
    if (MemcachedStaleEntries::Process().MayBeStale(regulated.text, regulated.length)) return kLeftAlone;
    uint32_t flags = 0;
    memcached_return_t result = MEMCACHED_FAILURE;
    free(found);
    found = memcached_get(memc, regulated.text, regulated.length, &foundLength, &flags, &result);
    return !found && result == MEMCACHED_SUCCESS ? MEMCACHED_NOTFOUND : result;
  };
  if (regulated.ok && !Attempt(get, failure, key, keyLength, rc)) {
    free(found);
    return 0;
  }
  if (!Outcome(rc, LOGLEVEL_WARNING, failure, key, keyLength)) {
    free(found);
    return 0;
  }
  *value = found;
  *valueLength = foundLength;
  return 1;
}

int CMemcachedClient::Delete(const char* key, size_t keyLength, time_t expiration) {
  const char failure[] = "Cache Delete Error";
  RegulatedKey regulated(key, keyLength);
  memcached_return_t rc = MEMCACHED_FAILURE;
  auto remove = [&](memcached_st* memc) { return memcached_delete(memc, regulated.text, regulated.length, expiration); };
  bool reached = regulated.ok && Attempt(remove, failure, key, keyLength, rc);
  if (!reached || (rc != MEMCACHED_SUCCESS && rc != MEMCACHED_NOTFOUND)) LeftBehind(regulated);
  if (regulated.ok && !reached) return 0;
  return Outcome(rc, LOGLEVEL_WARNING, failure, key, keyLength);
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
  const char failure[] = "Cache Failed to Clear";
  memcached_return_t rc = MEMCACHED_FAILURE;
  auto flush = [](memcached_st* memc) { return memcached_flush(memc, 0); };
  bool reached = Attempt(flush, failure, nullptr, 0, rc);
  if (!reached || rc != MEMCACHED_SUCCESS) MemcachedStaleEntries::Process().NoteAll();
  if (!reached) return 0;
  if (rc != MEMCACHED_SUCCESS) {
    m_bFailed = true;
    LOG_ERROR("MemcachedClient: %s", failure);
    HandleError(rc);
    return 0;
  }
  m_nStatus = 1;
  return 1;
}
