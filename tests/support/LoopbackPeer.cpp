#include "support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace quorl_test {

namespace {

sockaddr_in LoopbackAddress(unsigned short port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool WaitFor(int fd, short events, int timeoutMs) {
  pollfd entry = {fd, events, 0};
  return poll(&entry, 1, timeoutMs) == 1;
}

}  // namespace

LoopbackListener::LoopbackListener(int backlog, unsigned short port) {
  m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int reuse = 1;
  // SO_REUSEADDR lets a fixed port be bound again while an earlier socket on it still lingers in
  // TIME_WAIT.
  setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address = LoopbackAddress(port);
  if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) CloseFd(m_fd);
  listen(m_fd, backlog);
  socklen_t length = sizeof address;
  // getsockname reports the port actually bound, which for port 0 is the ephemeral one the kernel
  // chose.
  getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
  m_port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { CloseFd(m_fd); }

int LoopbackListener::Accept(int timeoutMs) {
  // Polling first keeps Accept from blocking forever; the accepted socket is blocking, since
  // accept4 gets only SOCK_CLOEXEC.
  if (!WaitFor(m_fd, POLLIN, timeoutMs)) return -1;
  return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

ConnectionServer::ConnectionServer(int backlog, Serve serve, unsigned short port)
    : m_listener(backlog, port), m_serve(std::move(serve)) {
  // The stop pipe lets the destructor wake the acceptor out of its unbounded poll.
  if (pipe2(m_stopPipe, O_CLOEXEC) != 0) m_stopPipe[0] = m_stopPipe[1] = -1;
  // The thread starts last, after the listener, the serve function and the pipe it reads are in
  // place.
  m_acceptor = std::thread([this] { AcceptLoop(); });
}

ConnectionServer::~ConnectionServer() {
  // One byte on the pipe makes poll report entries[1], and AcceptLoop returns; the write's result
  // is ignored.
  if (write(m_stopPipe[1], "x", 1) != 1) {
  }
  // Joining the acceptor first means no worker can be added from here on; shutting the connections
  // down then wakes serve calls blocked on them, so the workers end.
  m_acceptor.join();
  ShutdownConnections();
  // No lock: the threads take it to finish, and nothing else changes the list now.
  for (Worker& worker : m_workers) worker.thread.join();
  close(m_stopPipe[0]);
  close(m_stopPipe[1]);
}

int ConnectionServer::Connections() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_connections;
}

void ConnectionServer::ShutdownConnections() {
  std::lock_guard<std::mutex> lock(m_lock);
  for (int fd : m_openFds) shutdown(fd, SHUT_RDWR);
}

void ConnectionServer::AcceptLoop() {
  for (;;) {
    pollfd entries[2] = {{m_listener.Descriptor(), POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    // A failed poll, for instance one interrupted by a signal, is simply retried.
    if (poll(entries, 2, -1) < 0) continue;
    // Stop is checked before accepting, so a pending connection together with a stop request still
    // ends the loop.
    if (entries[1].revents) return;
    int fd = accept4(m_listener.Descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(m_lock);
    // Reaping ended workers on each accept keeps the list from growing over a long run.
    JoinEnded();
    // Connection numbers start at 1 and are never reused.
    int connection = ++m_connections;
    m_openFds.push_back(fd);
    // std::list keeps the reference to this worker valid while other elements are erased or added.
    Worker& worker = m_workers.emplace_back();
    // After serve returns, the worker needs m_lock, so its tail cannot run until the acceptor has
    // released the lock at the end of this iteration.
    worker.thread = std::thread([this, fd, connection, &worker] {
      m_serve(fd, connection);
      std::lock_guard<std::mutex> lock(m_lock);
      // The fd leaves m_openFds before it is closed, both under the lock, so ShutdownConnections
      // never sees a closed number; done is set last, after which the thread touches nothing of
      // the server.
      m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
      close(fd);
      worker.done = true;
    });
  }
}

void ConnectionServer::JoinEnded() {
  for (auto it = m_workers.begin(); it != m_workers.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    // It only has to return: it set done as its last step under the lock.
    it->thread.join();
    it = m_workers.erase(it);
  }
}

FullBacklogListener::FullBacklogListener() {
  // Connect until one connection is left without an answer: the queue is full.
  for (int i = 0; i < 16; ++i) {
    // Non-blocking, so connect returns at once; POLLOUT within 300 ms means the handshake
    // completed and the queue still had room.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(Port());
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    m_fillers.push_back(fd);
    // The first connection that does not complete within 300 ms stays in m_fillers and ends the
    // loop; there are at most 16 attempts.
    if (!WaitFor(fd, POLLOUT, 300)) break;
  }
}

FullBacklogListener::~FullBacklogListener() {
  for (int& fd : m_fillers) CloseFd(fd);
}

int ConnectLoopback(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(port);
  // On failure CloseFd sets fd to -1, which is then returned.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) CloseFd(fd);
  return fd;
}

int ConnectInheritable(unsigned short port) {
  int fd = ConnectLoopback(port);
  // Clearing the descriptor flags removes FD_CLOEXEC, so programs this process executes keep the
  // socket.
  if (fd >= 0) fcntl(fd, F_SETFD, 0);
  return fd;
}

LoopbackConnection::LoopbackConnection() {
  client = ConnectLoopback(listener.Port());
  // The client's connection already waits in the listener's queue, so Accept returns it without
  // another thread.
  server = listener.Accept();
}

LoopbackConnection::~LoopbackConnection() {
  CloseFd(client);
  CloseFd(server);
}

bool SendAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE.
    ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
    // Zero or an error gives up; a partial send continues from where it stopped.
    if (sent <= 0) return false;
    bytes += sent;
    size -= sent;
  }
  return true;
}

bool SendAll(int fd, const std::string& data) { return SendAll(fd, data.data(), data.size()); }

std::string ReadExactly(int fd, size_t size, int timeoutMs) {
  std::string data;
  char buffer[65536];
  // The time-out applies to each wait, not to the whole read.
  while (data.size() < size && WaitFor(fd, POLLIN, timeoutMs)) {
    // Never asks for more than is still missing, so bytes beyond size stay in the socket.
    ssize_t got = recv(fd, buffer, std::min(sizeof buffer, size - data.size()), 0);
    if (got <= 0) break;
    data.append(buffer, got);
  }
  return data;
}

bool WaitForPeerClose(int fd, int timeoutMs) {
  char buffer[4096];
  auto deadline = NowMs() + timeoutMs;
  while (NowMs() < deadline) {
    // Each wait gets only the time left to the deadline.
    if (!WaitFor(fd, POLLIN, static_cast<int>(deadline - NowMs()))) return false;
    // With MSG_DONTWAIT, data that arrives is read and thrown away; only end of file or an error
    // other than EAGAIN counts as a close.
    ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN)) return true;
  }
  return false;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

std::string ReadHttpRequest(int fd) {
  std::string request;
  while (request.size() < 65536) {
    pollfd entry = {fd, POLLIN, 0};
    char ch;
    // One byte at a time, so nothing after the blank line is taken from the socket and a body
    // stays there for the caller.
    if (poll(&entry, 1, 10000) != 1 || recv(fd, &ch, 1, 0) != 1) return "";
    request += ch;
    // Ends at the first CRLF CRLF, as in "GET / HTTP/1.1\r\nHost: x\r\n\r\n".
    if (request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0) return request;
  }
  return "";
}

bool RaiseDescriptorLimit(unsigned count) {
  rlimit limit;
  // Only the soft limit changes; a count above the hard limit returns false before any change.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < count) return false;
  limit.rlim_cur = count;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

long long NowMs() {
  using namespace std::chrono;
  // steady_clock does not jump when the wall clock is set.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::map<int, bool> ConnectionsTo(int port) {
  std::map<int, bool> connections;
  // Each entry name in /proc/self/fd is a descriptor number; the directory iterator's own
  // descriptor is listed too, but it is not a connected socket.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // getpeername fails on anything that is not a connected socket, so files and listeners are
    // skipped.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port)
      continue;
    // The map's value records whether the descriptor is close-on-exec.
    connections[fd] = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  }
  return connections;
}

int ProcessConnectionsTo(pid_t pid, int port) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // A socket link reads like "socket:[12345]"; the number inside the brackets is kept, to match
    // the inode column of the tcp tables.
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  char portText[8];
  // The tables print a port as four upper-case hex digits after a colon: port 8080 gives ":1F90".
  snprintf(portText, sizeof portText, ":%04X", port);
  int count = 0;
  // Both tables list the sockets of the process's network namespace; only rows whose inode belongs
  // to the process count.
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream rows(proc + table);
    std::string row;
    std::getline(rows, row);  // the column names
    while (std::getline(rows, row)) {
      std::istringstream fields(row);
      std::string slot, local, remote, skip, inode;
      fields >> slot >> local >> remote;
      // Skips the six columns between rem_address and inode: st, tx_queue:rx_queue, tr:tm->when,
      // retrnsmt, uid and timeout.
      for (int i = 0; i < 6; ++i) fields >> skip;
      fields >> inode;
      // The bool adds 1 for each row whose remote address ends with the port and whose inode
      // belongs to the process.
      count += remote.size() > 5 && remote.compare(remote.size() - 5, 5, portText) == 0 && inodes.count(inode);
    }
  }
  return count;
}

}  // namespace quorl_test
