#include "CommonL/NewSockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "CommonL/SystemSeam.h"

namespace {

// The socket inode of every open descriptor (0 for what is no socket), read
// from the descriptors' links rather than with fstat: the driver's thread
// opens and closes its descriptors meanwhile, and a link read touches none.
void ForEachDescriptor(const std::function<void(int fd, ino_t socket)>& visit) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    int fd = atoi(entry->d_name);
    char path[64];
    char target[64] = {0};
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(path, target, sizeof target - 1);
    if (fd == own || length <= 0) continue;
    target[length] = 0;
    unsigned long long inode = 0;
    visit(fd, sscanf(target, "socket:[%llu]", &inode) == 1 ? static_cast<ino_t>(inode) : 0);
  }
  closedir(dir);
}

// An IPv4 address in its IPv6-mapped form, so that both families compare.
in6_addr Mapped(const sockaddr* address) {
  in6_addr mapped{};
  if (address->sa_family == AF_INET6) return reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  mapped.s6_addr[10] = mapped.s6_addr[11] = 0xff;
  memcpy(&mapped.s6_addr[12], &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  return mapped;
}

bool SameAddress(const in6_addr& a, const in6_addr& b) { return memcmp(&a, &b, sizeof a) == 0; }

// The peer of a connected TCP socket that child programs would inherit.
struct InheritablePeer {
  int fd;
  in6_addr address;
};

int PortOf(const sockaddr* address) {
  if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  if (address->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return -1;
}

// fd's peer when it is an inheritable TCP socket connected to port.
bool InheritableToPort(int fd, int port, InheritablePeer& found) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  int type = 0;
  socklen_t typeLength = sizeof type;
  const sockaddr* address = reinterpret_cast<const sockaddr*>(&peer);
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM) return false;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || PortOf(address) != port) return false;
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC)) return false;
  found = {fd, Mapped(address)};
  return true;
}

// The addresses host resolves to; none when it does not resolve.
std::vector<in6_addr> AddressesOf(const std::string& host) {
  std::vector<in6_addr> addresses;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (host.empty() || GetSystemSeam().getAddrInfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (addrinfo* entry = found; entry; entry = entry->ai_next)
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) addresses.push_back(Mapped(entry->ai_addr));
  freeaddrinfo(found);
  return addresses;
}

}  // namespace

NewSockets::NewSockets() {
  ForEachDescriptor([this](int fd, ino_t socket) { m_before[fd] = socket; });
}

void NewSockets::ForEach(const std::function<void(int fd)>& visit) const {
  ForEachDescriptor([&](int fd, ino_t socket) {
    auto before = m_before.find(fd);
    if (socket && (before == m_before.end() || before->second != socket)) visit(fd);
  });
}

LoginSockets::LoginSockets(std::string host, int port) : m_host(std::move(host)), m_port(port) {}

LoginSockets::~LoginSockets() {
  if (m_port <= 0) return;
  std::vector<InheritablePeer> candidates;
  m_new.ForEach([&](int fd) {
    InheritablePeer peer{};
    if (InheritableToPort(fd, m_port, peer)) candidates.push_back(peer);
  });
  // Looked up only when there is something to mark: the driver has just
  // looked up the same name.
  if (candidates.empty()) return;
  std::vector<in6_addr> server = AddressesOf(m_host);
  for (const InheritablePeer& candidate : candidates)
    for (const in6_addr& address : server)
      if (SameAddress(candidate.address, address)) {
        int flags = fcntl(candidate.fd, F_GETFD);
        if (flags >= 0) fcntl(candidate.fd, F_SETFD, flags | FD_CLOEXEC);
        break;
      }
}
