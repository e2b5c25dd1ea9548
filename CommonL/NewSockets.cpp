#include "CommonL/NewSockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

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

// The peer's TCP port; -1 for anything but a connected TCP socket.
int PeerPort(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  int type = 0;
  socklen_t typeLength = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM) return -1;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
  if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
  if (peer.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
  return -1;
}

// fd's flags when it is still the socket of that inode, else -1.
int FlagsIfStill(int fd, ino_t inode) {
  bool same = false;
  ForEachDescriptor([&](int open, ino_t socket) { same |= open == fd && socket == inode; });
  return same ? fcntl(fd, F_GETFD) : -1;
}

void MarkIfStill(int fd, ino_t inode) {
  int flags = FlagsIfStill(fd, inode);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The logins running to each port, and the candidates of those that could
// not tell their socket: each of them owns one of its candidates.
struct Claims {
  std::mutex lock;
  std::map<int, int> running;
  std::map<int, std::vector<NewSockets::Candidates>> unresolved;
};

Claims& ProcessClaims() {
  static Claims claims;
  return claims;
}

}  // namespace

NewSockets::NewSockets() {
  ForEachDescriptor([this](int fd, ino_t socket) { m_before[fd] = socket; });
}

NewSockets::Candidates NewSockets::Inheritable(int port) const {
  Candidates found;
  ForEachDescriptor([&](int fd, ino_t socket) {
    auto before = m_before.find(fd);
    if (!socket || (before != m_before.end() && before->second == socket)) return;
    int peerPort = PeerPort(fd);
    if (peerPort < 0 || (port != 0 && peerPort != port)) return;
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) found[fd] = socket;
  });
  return found;
}

void LoginSockets::KeepRecord() { ProcessClaims(); }

LoginSockets::LoginSockets(int port) : m_port(port) {
  Claims& claims = ProcessClaims();
  std::lock_guard<std::mutex> hold(claims.lock);
  ++claims.running[port];
}

LoginSockets::~LoginSockets() {
  Claims& claims = ProcessClaims();
  std::lock_guard<std::mutex> hold(claims.lock);
  std::vector<NewSockets::Candidates>& unresolved = claims.unresolved[m_port];
  if (m_connected) {
    NewSockets::Candidates candidates = m_new.Inheritable(m_port);
    if (candidates.size() == 1)
      MarkIfStill(candidates.begin()->first, candidates.begin()->second);
    else if (candidates.size() > 1)
      unresolved.push_back(candidates);
  }
  if (--claims.running[m_port] > 0 || unresolved.empty()) return;
  // No login to the port runs any more. Logins that ran side by side saw one
  // another's sockets: when their candidates together, less those another
  // login has marked as its own since, are as many as they are, every one of
  // them is a login's.
  std::set<std::pair<int, ino_t>> all;
  for (const NewSockets::Candidates& candidates : unresolved)
    for (const auto& socket : candidates) {
      int flags = FlagsIfStill(socket.first, socket.second);
      if (flags >= 0 && !(flags & FD_CLOEXEC)) all.insert(socket);
    }
  if (all.size() == unresolved.size())
    for (const auto& socket : all) MarkIfStill(socket.first, socket.second);
  unresolved.clear();
}
