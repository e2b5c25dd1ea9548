// Scripted TCP peers on the loopback address for the socket tests: a listener
// on an ephemeral port, a listener whose backlog is full (connects to it
// hang), plain blocking helpers for the peer's side and a joined thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorl_test {

class LoopbackListener {
 public:
  // Port 0: an ephemeral one. Port() tells which port it really got.
  explicit LoopbackListener(int backlog = 8, unsigned short port = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  unsigned short Port() const { return m_port; }
  int Descriptor() const { return m_fd; }
  // The next connection (blocking descriptor), -1 when none came in time.
  int Accept(int timeoutMs = 5000);

 private:
  int m_fd = -1;
  unsigned short m_port = 0;
};

// Accepts connections on a loopback listener and serves each with serve(fd,
// n) on a thread of its own (n counts from 1); the descriptor is closed when
// serve returns. Destruction stops accepting, shuts the open connections down
// and joins every thread, so an owner declares it as its last member.
class ConnectionServer {
 public:
  using Serve = std::function<void(int fd, int connection)>;
  // Port 0: an ephemeral one.
  ConnectionServer(int backlog, Serve serve, unsigned short port = 0);
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  unsigned short Port() const { return m_listener.Port(); }
  int Connections();
  // Ends every open connection from the server's side.
  void ShutdownConnections();

 private:
  // A connection's thread; done once it no longer touches the server.
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  void AcceptLoop();
  // Joins the threads whose connections have ended (under m_lock): a peer
  // that clients reconnect to for minutes would otherwise keep every ended
  // thread's stack mapped until it runs out of mappings.
  void JoinEnded();

  LoopbackListener m_listener;
  Serve m_serve;
  int m_stopPipe[2] = {-1, -1};
  std::mutex m_lock;
  int m_connections = 0;
  std::vector<int> m_openFds;
  std::list<Worker> m_workers;
  std::thread m_acceptor;
};

// A listener that never accepts, its queue filled by connections of its own,
// so that a further connect gets no answer.
class FullBacklogListener {
 public:
  FullBacklogListener();
  ~FullBacklogListener();
  unsigned short Port() const { return m_listener.Port(); }

 private:
  LoopbackListener m_listener{0};
  std::vector<int> m_fillers;
};

// A blocking client connection to 127.0.0.1:port, -1 on failure.
int ConnectLoopback(unsigned short port);
// The same, inherited by child programs, as an ODBC driver opens it.
int ConnectInheritable(unsigned short port);
// Both ends of a fresh loopback connection: the accepted one and the client.
struct LoopbackConnection {
  LoopbackConnection();
  ~LoopbackConnection();
  LoopbackListener listener;
  int client = -1;
  int server = -1;
};

// Connects a socket object to the listener; the accepted peer, or -1.
template <class Socket>
int ConnectThrough(Socket& socket, LoopbackListener& listener) {
  return socket.Connect("127.0.0.1", listener.Port()) == 1 ? listener.Accept() : -1;
}

bool SendAll(int fd, const void* data, size_t size);
bool SendAll(int fd, const std::string& data);
// Up to size bytes, fewer when the peer closes or nothing arrives in time.
std::string ReadExactly(int fd, size_t size, int timeoutMs = 5000);
// Whether the peer closed its side (or reset) within the time.
bool WaitForPeerClose(int fd, int timeoutMs = 5000);
void CloseFd(int& fd);
// One HTTP request up to its blank line (at most 64 KiB); "" when the client
// closed or sent nothing for 10 s.
std::string ReadHttpRequest(int fd);

// A thread joined when it goes out of scope.
class ScopedThread {
 public:
  template <class F>
  explicit ScopedThread(F&& body) : m_thread(std::forward<F>(body)) {}
  ~ScopedThread() {
    if (m_thread.joinable()) m_thread.join();
  }
  void Join() { m_thread.join(); }

 private:
  std::thread m_thread;
};

// Raises this process's soft descriptor limit to count; false when the hard
// limit does not allow it.
bool RaiseDescriptorLimit(unsigned count);

// Milliseconds since an arbitrary start, for tolerance checks of time-outs.
long long NowMs();

// This process's TCP connections to port: descriptor -> whether it is
// close-on-exec.
std::map<int, bool> ConnectionsTo(int port);

// How many TCP sockets of another process (its /proc entries) have port as
// their peer's port, over IPv4 or IPv6, whatever their state.
int ProcessConnectionsTo(pid_t pid, int port);

}  // namespace quorl_test
