#include "rtsp/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/SystemSeam.h"
#include "CommonL/Wait.h"

namespace {

using GetAddrInfo = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

// Shared by the waiting thread and the lookup thread: whichever lets go last
// frees it, so a waiter that stopped leaves nothing the lookup could write to.
struct Lookup {
  explicit Lookup(std::string name) : host(std::move(name)), done(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}
  ~Lookup() { CloseHandle(done); }
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  const std::string host;
  HANDLE done;
  struct in_addr address {};
  bool found = false;
  std::atomic<bool> finished{false};  // set after address and found, before done
};

void Resolve(const std::shared_ptr<Lookup>& lookup, GetAddrInfo getAddrInfo) {
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* result = nullptr;
  if (getAddrInfo(lookup->host.c_str(), nullptr, &hints, &result) == 0 && result) {
    lookup->address = reinterpret_cast<struct sockaddr_in*>(result->ai_addr)->sin_addr;
    lookup->found = true;
  }
  if (result) freeaddrinfo(result);
  lookup->finished.store(true, std::memory_order_release);
  SetEvent(lookup->done);
}

// The lookup threads that may still run. Ended ones are joined whenever a new
// one starts; the destructor (at unload) joins the rest.
class LookupThreads {
 public:
  LookupThreads() = default;
  LookupThreads(const LookupThreads&) = delete;
  LookupThreads& operator=(const LookupThreads&) = delete;
  ~LookupThreads() { JoinAll(Take(true)); }

  bool Start(const std::shared_ptr<Lookup>& lookup, GetAddrInfo getAddrInfo) {
    JoinAll(Take(false));
    std::lock_guard<std::mutex> guard(m_lock);
    try {
      m_threads.emplace_back(lookup, std::thread(Resolve, lookup, getAddrInfo));
    } catch (const std::system_error&) {
      return false;  // no thread to be had: the name stays unresolved
    }
    return true;
  }

 private:
  using Entry = std::pair<std::shared_ptr<Lookup>, std::thread>;

  std::vector<Entry> Take(bool all) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<Entry> taken, kept;
    for (Entry& entry : m_threads)
      ((all || entry.first->finished.load(std::memory_order_acquire)) ? taken : kept).push_back(std::move(entry));
    m_threads.swap(kept);
    return taken;
  }
  static void JoinAll(std::vector<Entry> entries) {
    for (Entry& entry : entries) entry.second.join();
  }

  std::mutex m_lock;
  std::vector<Entry> m_threads;
};

LookupThreads g_lookupThreads;

}  // namespace

HostLookupResult LookUpIPv4(const std::string& host, void* stopEvent, struct in_addr& address) {
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return HostLookupResult::Found;
  if (stopEvent && WaitForSingleObject(static_cast<HANDLE>(stopEvent), 0) == WAIT_OBJECT_0)
    return HostLookupResult::Stopped;
  auto lookup = std::make_shared<Lookup>(host);
  if (!lookup->done || !g_lookupThreads.Start(lookup, GetSystemSeam().getAddrInfo)) return HostLookupResult::NotFound;
  HANDLE handles[2] = {lookup->done, static_cast<HANDLE>(stopEvent)};
  if (WaitForMultipleObjects(stopEvent ? 2 : 1, handles, FALSE, INFINITE) != WAIT_OBJECT_0)
    return HostLookupResult::Stopped;
  if (!lookup->finished.load(std::memory_order_acquire) || !lookup->found) return HostLookupResult::NotFound;
  address = lookup->address;
  return HostLookupResult::Found;
}
