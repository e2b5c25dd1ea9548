// A CSimpleSocket that serves an accepted connection in plain text or over
// TLS, deciding by the first bytes the client sends (unless TLS is forced).
// Only the accepting side is secured: Connect stays plain TCP. Over TLS every
// transfer of the base class (and its waits on the time-out and stop event)
// goes through the session.
#pragma once

#include <openssl/types.h>

#include <vector>

#include "Common/SimpleSocket.h"
#include "CommonL/Locks.h"

class CSecureSocketServer : public CSimpleSocket {
 public:
  // Holds its own reference on the context for as long as it lives.
  CSecureSocketServer(SSL_CTX* context, int forceTLS, unsigned sniffMs);
  ~CSecureSocketServer() override;

  void Initialize() override;
  void Uninitialize() override;
  void Attach(int descriptor, int readPeer) override;
  int Detach() override;
  void Close() override;
  int Send(void* data, int size, int flags) override;
  int ReceiveChunk(void* data, int size, int flags) override;
  int ReceiveMsg(char* delimiter, void* data, int size, int flags) override;
  using CSimpleSocket::Receive;
  // Exactly size bytes, as the four-argument Receive.
  virtual int Receive(void* buffer, int size, int flags);

  // Sniffs the client's first bytes: 1 to keep the connection (plain unless
  // they open a TLS handshake), 0 to close it.
  int CheckServerMode();

  // On a connection this socket opened itself: runs the client side of a TLS
  // handshake, so that later transfers go through the session. 1 on success;
  // otherwise the socket is closed. The peer's certificate is checked as the
  // context says; a server name (not an address) goes out as SNI.
  int StartClientSession(const char* serverName = nullptr);

 protected:
  int TransferRaw(int send, void* data, int size, int flags) override;
  int WaitRead(unsigned ms) override;
  int WaitWrite(unsigned ms) override;

 private:
  bool TlsReady() const;
  bool Handshake(bool asClient = false, const char* serverName = nullptr);
  int TlsFailure(int send, int result);
  int WaitTls(short events, unsigned ms);
  // Frees the session (saying goodbye first when asked) and returns to the
  // constructed TLS state.
  void EndSession(bool notifyPeer);

  SSL* m_pSSL = nullptr;
  CRITICAL_SECTION m_lock;
  SSL_CTX* m_pContext;
  std::vector<unsigned char> m_peekBuffer;
  int m_bTLSActive;
  int m_bForceTLS;
  unsigned m_dwSniffTimeOut;
  short m_nTlsWants = 0;  // what the session asked to wait for last
};
