/*
 * Shared setup for the fuzz targets: silencing the log, and opening a loopback TCP listener whose
 * ephemeral port is read back after binding, aborting on any failure.
 */
#include "support/FuzzSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include "CommonL/Log.h"

namespace quorl_fuzz {

void QuietLog() {
  gRuntimeLogLevel = LOGLEVEL_ASSERT;
  g_bLogOutputToConsole = false;
}

int ListenOnLoopback(unsigned short& port, int flags) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    abort();
  // The address was bound with port zero, so the kernel chose a port; getsockname reported it in
  // network byte order.
  port = ntohs(address.sin_port);
  return listener;
}

}  // namespace quorl_fuzz
