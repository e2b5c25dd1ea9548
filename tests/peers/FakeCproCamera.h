// A Cpro camera on an ephemeral loopback port. It asks for Basic
// authentication with one user and password, and takes the answer on the
// connection it challenged; an authorized request for the
// event stream gets a 200 header and then whatever the test pushes, until the
// test ends the stream; other paths answer the page the test set, or 404.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPeer.h"

namespace quorl_test {

class FakeCproCamera {
 public:
  static const char kStreamPath[];

  FakeCproCamera(const std::string& user, const std::string& password);
  ~FakeCproCamera();
  FakeCproCamera(const FakeCproCamera&) = delete;
  FakeCproCamera& operator=(const FakeCproCamera&) = delete;

  unsigned short Port() const { return m_listener.Port(); }
  void SetPage(const std::string& path, const std::string& body);

  // Waits until n authorized stream requests have been answered.
  bool WaitForStreams(int n, int timeoutMs = 5000);
  int Streams();
  // Sends bytes on the newest stream, as one write.
  void Push(const std::string& bytes);
  // Closes the newest stream connection.
  void EndStream();
  // Every connection made, and the request line of each request.
  int Connections();
  // When each connection was accepted (NowMs).
  std::vector<long long> ConnectionTimes();
  std::vector<std::string> RequestLines();

 private:
  struct Stream {
    std::deque<std::string> pending;
    bool end = false;
  };
  void AcceptLoop();
  void Serve(int fd);
  void ServeStream(int fd, Stream& stream);

  LoopbackListener m_listener{16};
  std::string m_authorization;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_stopping = false;
  std::map<std::string, std::string> m_pages;
  std::vector<std::string> m_requestLines;
  std::deque<Stream> m_streams;  // stable addresses; the newest at the back
  int m_connections = 0;
  std::vector<long long> m_connectionTimes;
  std::vector<std::thread> m_threads;
  std::thread m_acceptor;
};

}  // namespace quorl_test
