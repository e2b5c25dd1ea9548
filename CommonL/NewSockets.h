// The socket an ODBC driver opens for a connection, which it gives no access
// to. FreeTDS offers no close-on-exec, so a kept connection would pass into
// every program the process starts. Made before the driver's connect, the
// objects note the descriptors open then; a TCP socket that appeared since,
// is connected to the server's port and may still pass into child programs
// is a candidate. A descriptor number reused meanwhile counts as new, told
// apart by its socket inode.
// Only a socket known to be a login's is marked close-on-exec: the one
// candidate of a login, or, once no login to the port runs any more, the
// candidates of the logins that could not tell theirs when there are as many
// of them as such logins. A socket another part of the process opened to the
// same server meanwhile keeps its flags. Without /proc the descriptors cannot
// be listed and nothing is marked.
#pragma once

#include <sys/types.h>

#include <map>

class NewSockets {
 public:
  using Candidates = std::map<int, ino_t>;  // descriptor -> socket inode

  NewSockets();
  // port 0: the server's port is not known, any new connected TCP socket
  // counts.
  Candidates Inheritable(int port) const;

 private:
  std::map<int, ino_t> m_before;  // descriptor -> socket inode, 0 for no socket
};

// One login's view, from before its driver's connect to after it.
class LoginSockets {
 public:
  // Makes the process's record of running logins now: at exit, objects made
  // later end first, so a login thread they wait for can still use it.
  static void KeepRecord();

  explicit LoginSockets(int port);
  ~LoginSockets();
  LoginSockets(const LoginSockets&) = delete;
  LoginSockets& operator=(const LoginSockets&) = delete;

  // The login holds a connection, whose socket is among the candidates.
  void Connected() { m_connected = true; }

 private:
  int m_port;
  bool m_connected = false;
  NewSockets m_new;
};
