#include "CommonL/NewSockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CommonL/SystemSeam.h"

namespace {

// fd's socket inode, 0 for what is no socket or no descriptor, read from its
// link rather than with fstat: the driver's thread opens and closes its
// descriptors meanwhile, and a link read touches none.
ino_t SocketInode(int fd) {
  char path[64];
  char target[64] = {0};
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(path, target, sizeof target - 1);
  if (length <= 0) return 0;
  target[length] = 0;
  unsigned long long inode = 0;
  return sscanf(target, "socket:[%llu]", &inode) == 1 ? static_cast<ino_t>(inode) : 0;
}

// The socket inode of every open descriptor (0 for what is no socket).
void ForEachDescriptor(const std::function<void(int fd, ino_t socket)>& visit) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    int fd = atoi(entry->d_name);
    if (fd != own) visit(fd, SocketInode(fd));
  }
  closedir(dir);
}

// An IPv4 address in its IPv6-mapped form, so that both families compare.
in6_addr Mapped(const in_addr& address) {
  in6_addr mapped{};
  mapped.s6_addr[10] = mapped.s6_addr[11] = 0xff;
  memcpy(&mapped.s6_addr[12], &address, 4);
  return mapped;
}

in6_addr Mapped(const sockaddr* address) {
  if (address->sa_family == AF_INET6) return reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  return Mapped(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
}

bool SameAddress(const in6_addr& a, const in6_addr& b) { return memcmp(&a, &b, sizeof a) == 0; }

int PortOf(const sockaddr* address) {
  if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  if (address->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return -1;
}

// fd's peer when it is an inheritable TCP socket connected to port.
bool InheritableToPort(int fd, int port, in6_addr& found) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  int type = 0;
  socklen_t typeLength = sizeof type;
  const sockaddr* address = reinterpret_cast<const sockaddr*>(&peer);
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM) return false;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || PortOf(address) != port) return false;
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC)) return false;
  found = Mapped(address);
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

// A numeric address as one address; false for anything else.
bool NumericAddress(const std::string& host, in6_addr& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    address = Mapped(v4);
    return true;
  }
  return inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

bool IsLoopback(const in6_addr& address) {
  static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return IN6_IS_ADDR_LOOPBACK(&address) ||
         (memcmp(address.s6_addr, kMappedPrefix, sizeof kMappedPrefix) == 0 && address.s6_addr[12] == 127);
}

}  // namespace

bool MarkCloseOnExec(int fd, ino_t socket) {
  if (!socket || SocketInode(fd) != socket) return false;
  int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

NewSockets::NewSockets() {
  ForEachDescriptor([this](int fd, ino_t socket) { m_before[fd] = socket; });
}

void NewSockets::ForEach(const std::function<void(int fd, ino_t socket)>& visit) const {
  ForEachDescriptor([&](int fd, ino_t socket) {
    auto before = m_before.find(fd);
    if (socket && (before == m_before.end() || before->second != socket)) visit(fd, socket);
  });
}

// "localhost" means the loopback addresses and a numeric address itself: only
// another name is looked up, and before the driver's connect (which looks it
// up too), so nothing after the driver's answer waits on a resolver.
LoginSockets::LoginSockets(const std::string& host, int port) : m_port(port) {
  if (m_port <= 0) return;
  in6_addr numeric{};
  if (strcasecmp(host.c_str(), "localhost") == 0)
    m_loopback = true;
  else if (NumericAddress(host, numeric))
    m_addresses.push_back(numeric);
  else
    m_addresses = AddressesOf(host);
}

bool LoginSockets::IsServer(const in6_addr& address) const {
  if (m_loopback) return IsLoopback(address);
  for (const in6_addr& server : m_addresses)
    if (SameAddress(address, server)) return true;
  return false;
}

LoginSockets::~LoginSockets() {
  if (m_port <= 0) return;
  m_new.ForEach([&](int fd, ino_t socket) {
    in6_addr peer{};
    if (InheritableToPort(fd, m_port, peer) && IsServer(peer)) MarkCloseOnExec(fd, socket);
  });
}
