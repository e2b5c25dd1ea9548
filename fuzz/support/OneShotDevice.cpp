/*
 * Runs a one-connection device on a loopback listener. Serve starts a thread that waits up to two
 * seconds for a client, reads until the request's blank line, sends the whole reply and closes.
 * Join runs before each new Serve and on destruction, so at most one serving thread exists at a
 * time.
 */
#include "support/OneShotDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "support/FuzzSupport.h"

namespace quorl_fuzz {

OneShotDevice::OneShotDevice() { m_listener = ListenOnLoopback(m_port); }

OneShotDevice::~OneShotDevice() {
  Join();
  close(m_listener);
}

void OneShotDevice::Serve(std::string reply) {
  Join();
  m_thread = std::thread([this, reply = std::move(reply)] {
    // The client may refuse to connect at all (a bad address): give up soon.
    pollfd ready{m_listener, POLLIN, 0};
    if (poll(&ready, 1, 2000) != 1) return;
    int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      // A closed or failed connection ends the read early; the reply is still sent.
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    for (size_t sent = 0; sent < reply.size();) {
      ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(fd);
  });
}

void OneShotDevice::Join() {
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace quorl_fuzz
