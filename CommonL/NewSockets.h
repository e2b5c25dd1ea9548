// The socket an ODBC driver opens for a connection, which it gives no access
// to: made before the driver's connect, the object notes the descriptors open
// then; a TCP socket that appeared since, is connected to the server's port
// and may still pass into child programs is the connection's when it is the
// only one. FreeTDS offers no close-on-exec, so a kept connection would pass
// into every program the process starts.
// Other parts of the process may open sockets to the same server meanwhile
// (another login, the recorder's own connections): when more than one such
// socket appeared, none is touched, since the connection's cannot be told
// from the others. A descriptor number reused meanwhile counts as new, told
// apart by its socket inode. Without /proc the descriptors cannot be listed
// and nothing is marked.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <vector>

class NewSockets {
 public:
  NewSockets();
  // port 0: the server's port is not known, any new connected TCP socket
  // counts. Marks the one new inheritable socket to port close-on-exec; 1 when
  // it did, 0 when there was none or more than one.
  int SetCloseOnExec(int port) const;

 private:
  // The new connected TCP sockets to port without close-on-exec.
  std::vector<int> Inheritable(int port) const;

  std::map<int, ino_t> m_before;  // descriptor -> socket inode, 0 for no socket
};
