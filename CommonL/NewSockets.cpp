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

}  // namespace

NewSockets::NewSockets() {
  ForEachDescriptor([this](int fd, ino_t socket) { m_before[fd] = socket; });
}

std::vector<int> NewSockets::Inheritable(int port) const {
  std::vector<int> found;
  ForEachDescriptor([&](int fd, ino_t socket) {
    auto before = m_before.find(fd);
    if (!socket || (before != m_before.end() && before->second == socket)) return;
    int peerPort = PeerPort(fd);
    if (peerPort < 0 || (port != 0 && peerPort != port)) return;
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) found.push_back(fd);
  });
  return found;
}

int NewSockets::SetCloseOnExec(int port) const {
  std::vector<int> found = Inheritable(port);
  if (found.size() != 1) return 0;
  int flags = fcntl(found[0], F_GETFD);
  return flags >= 0 && fcntl(found[0], F_SETFD, flags | FD_CLOEXEC) == 0 ? 1 : 0;
}
