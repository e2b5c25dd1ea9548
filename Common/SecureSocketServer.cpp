#include "Common/SecureSocketServer.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstring>
#include <string>

#include "Common/SocketBio.h"
#include "Common/SocketPoll.h"
#include "CommonL/Clock.h"
#include "CommonL/LastError.h"
#include "CommonL/Log.h"

namespace {

enum class ClientStart { Plain, Tls, Foreign, Incomplete };

bool CouldStillBe(const unsigned char* bytes, size_t count, const char* word) {
  return count < 3 && memcmp(bytes, word, count) == 0;
}

// 0x16 0x03 x with x at most 4: a handshake record up to version 3.4.
bool CouldStillBeTls(const unsigned char* bytes, size_t count) {
  return count <= 5 && bytes[0] == 0x16 && (count < 2 || bytes[1] == 0x03) && (count < 3 || bytes[2] <= 4);
}

ClientStart Classify(const unsigned char* bytes, size_t count) {
  if (count >= 3 && (memcmp(bytes, "GET", 3) == 0 || memcmp(bytes, "HHH", 3) == 0)) return ClientStart::Plain;
  if (count > 5 && bytes[0] == 0x16 && bytes[1] == 0x03 && bytes[2] <= 4) return ClientStart::Tls;
  // A client whose first segment is short is given until the sniffing time-out.
  if (CouldStillBe(bytes, count, "GET") || CouldStillBe(bytes, count, "HHH") || CouldStillBeTls(bytes, count))
    return ClientStart::Incomplete;
  return ClientStart::Foreign;
}

std::string OpenSslErrorText() {
  unsigned long code = ERR_get_error();
  if (!code) return errno ? strerror(errno) : "no error reported";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Waits until more than the count bytes already queued are there, the peer
// hangs up, the stop event is set or ms pass: the receive low-water mark
// keeps poll from reporting the bytes that are already there.
int PollForMoreBytes(int fd, size_t queued, HANDLE stop, int ms) {
  int more = static_cast<int>(queued) + 1, one = 1;
  setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &more, sizeof more);
  int events = PollWithStopEvent(fd, POLLIN | POLLRDHUP, stop, ms);
  setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  return events;
}

short WantedEvents(int sslError) {
  if (sslError == SSL_ERROR_WANT_READ) return POLLIN;
  if (sslError == SSL_ERROR_WANT_WRITE) return POLLOUT;
  return 0;
}

}  // namespace

CSecureSocketServer::CSecureSocketServer(SSL_CTX* context, int forceTLS, unsigned sniffMs)
    : m_pContext(context), m_bTLSActive(forceTLS), m_bForceTLS(forceTLS), m_dwSniffTimeOut(sniffMs) {
  InitializeCriticalSection(&m_lock);
  if (m_pContext) SSL_CTX_up_ref(m_pContext);
  Initialize();
}

CSecureSocketServer::~CSecureSocketServer() {
  Uninitialize();
  if (m_pContext) SSL_CTX_free(m_pContext);
  DeleteCriticalSection(&m_lock);
}

void CSecureSocketServer::Initialize() {
  CAutoLock hold(m_lock, 1);
  EndSession(false);
  CSimpleSocket::Initialize();
}

void CSecureSocketServer::Uninitialize() {
  CAutoLock hold(m_lock, 1);
  Close();
  CSimpleSocket::Uninitialize();
}

void CSecureSocketServer::EndSession(bool notifyPeer) {
  if (m_pSSL) {
    // One attempt at close_notify; the peer may already be gone.
    if (notifyPeer && SSL_is_init_finished(m_pSSL)) SSL_shutdown(m_pSSL);
    SSL_free(m_pSSL);
    m_pSSL = nullptr;
    ERR_clear_error();
  }
  m_bTLSActive = m_bForceTLS;
  m_nTlsWants = 0;
}

void CSecureSocketServer::Close() {
  CAutoLock hold(m_lock, 1);
  EndSession(true);
  CSimpleSocket::Close();
}

int CSecureSocketServer::Detach() {
  CAutoLock hold(m_lock, 1);
  EndSession(false);
  return CSimpleSocket::Detach();
}

void CSecureSocketServer::Attach(int descriptor, int readPeer) {
  CAutoLock hold(m_lock, 1);
  CSimpleSocket::Attach(descriptor, readPeer);
  if (m_nSocket == -1) return;
  if (!m_bForceTLS && !CheckServerMode()) {
    FailAndClose(WSAECONNABORTED);
    return;
  }
  // A client that opened a TLS handshake is never served in plain text.
  if (m_bTLSActive && !Handshake()) FailAndClose(WSAGetLastError());
}

int CSecureSocketServer::CheckServerMode() {
  CAutoLock hold(m_lock, 1);
  unsigned start = GetTickCount();
  while (!IsStopSignalled()) {
    unsigned elapsed = GetTickCount() - start;
    if (elapsed > m_dwSniffTimeOut) return 1;
    int waitMs = static_cast<int>(std::min<unsigned>(m_dwSniffTimeOut - elapsed + 1, INT_MAX));
    unsigned char peeked[16];
    errno = 0;
    ssize_t count = recv(m_nSocket, peeked, sizeof peeked, MSG_PEEK);
    if (count == 0 || (count < 0 && errno != EAGAIN)) return 0;
    if (count < 0) {
      PollWithStopEvent(m_nSocket, POLLIN, m_hStopEvent, waitMs);
      continue;
    }
    m_peekBuffer.assign(peeked, peeked + count);
    switch (Classify(peeked, count)) {
      case ClientStart::Plain:
        m_bTLSActive = 0;
        return 1;
      case ClientStart::Tls:
        m_bTLSActive = 1;
        return 1;
      case ClientStart::Foreign:
        m_bTLSActive = 0;
        return 0;
      case ClientStart::Incomplete:
        if (PollForMoreBytes(m_nSocket, count, m_hStopEvent, waitMs) & (POLLRDHUP | POLLHUP | POLLERR)) return 0;
        break;
    }
  }
  return 1;
}

bool CSecureSocketServer::Handshake(bool asClient, const char* serverName) {
  m_pSSL = m_pContext ? SSL_new(m_pContext) : nullptr;
  BIO* bio = m_pSSL ? NewSocketBio(m_nSocket) : nullptr;
  if (!bio) {
    LOG_WARNING("SSL_new failed with %s", OpenSslErrorText().c_str());
    StoreSocketError(ENOMEM);
    return false;
  }
  SSL_set_bio(m_pSSL, bio, bio);
  SSL_set_mode(m_pSSL, SSL_MODE_AUTO_RETRY | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A peer that closes without close_notify has simply closed the connection:
  // reads end as they do on a plain connection, and a short exact read still
  // shows that data was cut off.
  SSL_set_options(m_pSSL, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Server Name Indication carries host names only (RFC 6066).
  unsigned char address[16];
  if (asClient && serverName && *serverName && inet_pton(AF_INET, serverName, address) != 1 &&
      inet_pton(AF_INET6, serverName, address) != 1)
    SSL_set_tlsext_host_name(m_pSSL, serverName);
  if (asClient)
    SSL_set_connect_state(m_pSSL);
  else
    SSL_set_accept_state(m_pSSL);
  unsigned start = GetTickCount();
  for (;;) {
    ERR_clear_error();
    int result = SSL_do_handshake(m_pSSL);
    if (result == 1) return true;
    short wants = WantedEvents(SSL_get_error(m_pSSL, result));
    if (!wants) {
      LOG_WARNING("SSL_do_handshake failed with %s", OpenSslErrorText().c_str());
      StoreSocketError(EPROTO);
      return false;
    }
    if (IsStopSignalled()) {
      StoreSocketError(WSAECONNABORTED);
      return false;
    }
    unsigned left = TimeLeftMs(start);
    if (left == 0) {
      StoreSocketError(WSAETIMEDOUT);
      return false;
    }
    if (WaitReady(wants, left) < 0) {
      StoreSocketError(EBADF);
      return false;
    }
  }
}

int CSecureSocketServer::StartClientSession(const char* serverName) {
  CAutoLock hold(m_lock, 1);
  if (m_nSocket == -1 || m_pSSL) return 0;
  m_bTLSActive = 1;
  if (Handshake(true, serverName)) return 1;
  FailAndClose(WSAGetLastError());
  return 0;
}

bool CSecureSocketServer::TlsReady() const { return m_bTLSActive && m_pSSL && SSL_is_init_finished(m_pSSL); }

int CSecureSocketServer::TransferRaw(int send, void* data, int size, int flags) {
  if (!TlsReady()) return CSimpleSocket::TransferRaw(send, data, size, flags);
  ERR_clear_error();
  errno = 0;
  int moved = send ? SSL_write(m_pSSL, data, size) : SSL_read(m_pSSL, data, size);
  if (moved > 0) {
    m_nTlsWants = 0;
    return moved;
  }
  return TlsFailure(send, moved);
}

// Maps a failed SSL_read or SSL_write onto the plain socket's results: -1 with
// errno 11 while the session waits for the socket, 0 when the peer closed,
// else -1 with the system error (71 for a TLS protocol failure).
int CSecureSocketServer::TlsFailure(int send, int result) {
  int systemError = errno;
  int sslError = SSL_get_error(m_pSSL, result);
  m_nTlsWants = WantedEvents(sslError);
  if (m_nTlsWants) {
    errno = EAGAIN;
    return -1;
  }
  if (sslError == SSL_ERROR_ZERO_RETURN || (sslError == SSL_ERROR_SYSCALL && !systemError && !ERR_peek_error())) {
    errno = 0;
    return 0;
  }
  std::string text = OpenSslErrorText();
  if (send)
    LOG_WARNING("SSL_write failed with %s", text.c_str());
  else
    LOG_WARNING("SSL_read failed with %s", text.c_str());
  errno = systemError ? systemError : EPROTO;
  return -1;
}

int CSecureSocketServer::WaitTls(short events, unsigned ms) {
  if (!TlsReady()) return WaitReady(events, ms);
  // Decrypted bytes already held by the session are not on the socket.
  if (events == POLLIN && SSL_pending(m_pSSL) > 0) return 1;
  return WaitReady(m_nTlsWants ? m_nTlsWants : events, ms);
}

int CSecureSocketServer::WaitRead(unsigned ms) { return WaitTls(POLLIN, ms); }
int CSecureSocketServer::WaitWrite(unsigned ms) { return WaitTls(POLLOUT, ms); }

int CSecureSocketServer::Send(void* data, int size, int flags) {
  CAutoLock hold(m_lock, 1);
  return CSimpleSocket::Send(data, size, flags);
}

int CSecureSocketServer::ReceiveChunk(void* data, int size, int flags) {
  CAutoLock hold(m_lock, 1);
  return CSimpleSocket::ReceiveChunk(data, size, flags);
}

int CSecureSocketServer::ReceiveMsg(char* delimiter, void* data, int size, int flags) {
  CAutoLock hold(m_lock, 1);
  return CSimpleSocket::ReceiveMsg(delimiter, data, size, flags);
}

int CSecureSocketServer::Receive(void* buffer, int size, int flags) {
  CAutoLock hold(m_lock, 1);
  return CSimpleSocket::Receive(buffer, size, flags, 0);
}
