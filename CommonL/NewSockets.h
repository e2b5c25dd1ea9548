// The sockets of the database connections an ODBC driver opens, which it
// gives no access to. FreeTDS offers no close-on-exec, so a kept connection
// would pass into every program the process starts.
//
// While a login runs, its socket cannot be told from one that another part
// of the process opens to the same server meanwhile, and it need not be: at
// the login's end every inheritable TCP socket to the database server's
// address and port that appeared while it ran is made close-on-exec, whoever
// opened it. A database connection is of no use to a child program either
// way: it cannot take part in the parent's session without breaking it, and
// holding it would only keep the session open on the server after the parent
// closed it. Logins side by side each mark what appeared during their own
// run, so nothing is counted and no login waits for another. Sockets that
// were there before, to another port or another address, keep their flags;
// so does everything when the server's port or address is not known (the
// string names no port, or its host does not resolve), and a descriptor whose
// number another file took since it was seen. Without /proc the descriptors
// cannot be listed and nothing is marked.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// The descriptors open when it was made, to tell the sockets opened since.
class NewSockets {
 public:
  NewSockets();
  // Calls visit for each socket opened since, with its inode (a descriptor
  // number reused meanwhile counts as new, told apart by its socket inode).
  void ForEach(const std::function<void(int fd, ino_t socket)>& visit) const;

 private:
  std::map<int, ino_t> m_before;  // descriptor -> socket inode, 0 for no socket
};

// Makes fd close-on-exec if it still holds that socket; false otherwise.
bool MarkCloseOnExec(int fd, ino_t socket);

// One login's view, from before its driver's connect to after it.
class LoginSockets {
 public:
  // host and port: the database server as the connection string names it.
  // A host that is neither "localhost" nor a numeric address is looked up
  // here, before the login.
  LoginSockets(const std::string& host, int port);
  // Marks the server's sockets that appeared meanwhile.
  ~LoginSockets();
  LoginSockets(const LoginSockets&) = delete;
  LoginSockets& operator=(const LoginSockets&) = delete;

 private:
  bool IsServer(const in6_addr& address) const;

  int m_port;
  bool m_loopback = false;  // the server is "localhost": any loopback address
  std::vector<in6_addr> m_addresses;
  NewSockets m_new;
};
