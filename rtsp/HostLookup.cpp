#include "rtsp/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/LibraryThread.h"
#include "CommonL/Log.h"
#include "CommonL/LogRateLimit.h"
#include "CommonL/SystemSeam.h"
#include "CommonL/Wait.h"

namespace {

using GetAddrInfo = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

// Each lookup whose resolver does not answer keeps a thread; past this many
// a further name counts as unresolvable rather than costing one more.
constexpr size_t kMaxOutstandingLookups = 16;
// A caller retries a name that failed, each device at its own pace: one line
// per period stands for all of them.
constexpr ULONGLONG kRefusalReportMs = 10 * 1000;

// Shared by the waiting threads and the lookup thread: whichever lets go last
// frees it, so a waiter that stopped leaves nothing the lookup could write to.
struct Lookup {
  Lookup(std::string name, GetAddrInfo resolver)
      : host(std::move(name)), getAddrInfo(resolver), done(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
  ~Lookup() {
    if (done) CloseHandle(done);
  }
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  const std::string host;
  const GetAddrInfo getAddrInfo;
  HANDLE done;
  struct in_addr address {};
  bool found = false;  // written before done is set
};

// The lookups still waiting for the resolver, one per name. Neither the
// unload nor the exit of the process waits for a thread whose resolver does
// not answer: while such a thread may still leave its entry, the list stays.
class Outstanding {
 public:
  // The outstanding lookup of the name, or a new one; NULL when too many
  // are outstanding or no thread can be had.
  std::shared_ptr<Lookup> Share(const std::string& host, GetAddrInfo getAddrInfo);
  bool Idle() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lookups.empty();
  }
  void Finished(const Lookup* lookup) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lookups.erase(std::remove_if(m_lookups.begin(), m_lookups.end(),
                                   [lookup](const std::shared_ptr<Lookup>& l) { return l.get() == lookup; }),
                    m_lookups.end());
  }

 private:
  std::mutex m_lock;
  std::vector<std::shared_ptr<Lookup>> m_lookups;
};

Outstanding* g_lookups = new Outstanding;

// At the unload (when no lookup thread can run) and at the exit.
struct ReleaseWhenIdle {
  ~ReleaseWhenIdle() {
    if (!g_lookups->Idle()) return;
    delete g_lookups;
    g_lookups = nullptr;
  }
} g_releaseWhenIdle;

void Resolve(const std::shared_ptr<Lookup>& shared) {
  Lookup& lookup = *shared;
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* result = nullptr;
  if (lookup.getAddrInfo(lookup.host.c_str(), nullptr, &hints, &result) == 0 && result) {
    lookup.address = reinterpret_cast<struct sockaddr_in*>(result->ai_addr)->sin_addr;
    lookup.found = true;
  }
  if (result) freeaddrinfo(result);
  g_lookups->Finished(&lookup);
  SetEvent(lookup.done);
}

std::shared_ptr<Lookup> Outstanding::Share(const std::string& host, GetAddrInfo getAddrInfo) {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const std::shared_ptr<Lookup>& lookup : m_lookups)
    if (lookup->host == host) return lookup;
  if (m_lookups.size() >= kMaxOutstandingLookups) {
    static LogRateLimit limit(kRefusalReportMs);
    LOG_RATE_LIMITED(limit, LOGLEVEL_WARNING, "Host name %s not looked up: %zu lookups still wait for the resolver",
                     host.c_str(), m_lookups.size());
    return nullptr;
  }
  auto lookup = std::make_shared<Lookup>(host, getAddrInfo);
  // Listed before the thread starts, which takes it off the list when done.
  m_lookups.push_back(lookup);
  if (!lookup->done || !StartLibraryThread([lookup] { Resolve(lookup); })) {
    m_lookups.pop_back();
    return nullptr;
  }
  return lookup;
}

}  // namespace

HostLookupResult LookUpIPv4(const std::string& host, void* stopEvent, struct in_addr& address, unsigned timeoutMs) {
  if (host.empty()) return HostLookupResult::NotFound;  // nothing to ask the resolver
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return HostLookupResult::Found;
  if (host.find(':') != std::string::npos) {
    // Mostly "10.1.2.3:8080": the port comes from a setting of its own, and
    // no name server knows the text with it.
    static LogRateLimit limit(kRefusalReportMs);
    LOG_RATE_LIMITED(limit, LOGLEVEL_WARNING,
                     "Host name %s not looked up: a host name holds no colon (the port is a setting of its own)",
                     host.c_str());
    return HostLookupResult::NotFound;
  }
  if (stopEvent && WaitForSingleObject(static_cast<HANDLE>(stopEvent), 0) == WAIT_OBJECT_0)
    return HostLookupResult::Stopped;
  if (!g_lookups) return HostLookupResult::NotFound;  // the process is ending
  std::shared_ptr<Lookup> lookup = g_lookups->Share(host, GetSystemSeam().getAddrInfo);
  if (!lookup) return HostLookupResult::NotFound;
  HANDLE handles[2] = {lookup->done, static_cast<HANDLE>(stopEvent)};
  if (WaitForMultipleObjects(stopEvent ? 2 : 1, handles, FALSE, timeoutMs) != WAIT_OBJECT_0)
    return HostLookupResult::Stopped;
  if (!lookup->found) return HostLookupResult::NotFound;
  address = lookup->address;
  return HostLookupResult::Found;
}
