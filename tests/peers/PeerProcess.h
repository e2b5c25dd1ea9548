// A peer program run in the background for one test: started with its
// arguments, ready once it printed its first line "listening on HOST:PORT",
// terminated and reaped on destruction (and by the kernel, should the test
// die first).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorl_test {

class PeerProcess {
 public:
  // args[0] is the program (searched in PATH unless it holds a '/').
  // errorLog: where its standard error goes ("" keeps the test's).
  explicit PeerProcess(std::vector<std::string> args, const std::string& errorLog = "");
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The port of its first line; 0 when it did not start.
  int Port() const { return m_port; }
  // Stops (SIGSTOP) or continues (SIGCONT) the process: a stopped peer keeps
  // its connections and answers nothing. A stop returns once every thread of
  // the peer has stopped, and fails the test when they do not. The destructor
  // ends a stopped peer too.
  void Freeze(bool frozen) const;

 private:
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace quorl_test
