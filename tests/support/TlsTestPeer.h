// TLS peers for the tests: a certificate made at test time with the openssl
// command (no key is ever committed), a server context over it, and an
// in-process TLS client whose bytes the test controls (it can split its first
// flight, pause, or hang up without close_notify).
#pragma once

#include <openssl/types.h>

#include <string>

namespace quorl_test {

class TempDir;

// An EC certificate and key in dir; false when the openssl command failed.
bool MakeTestCertificate(const TempDir& dir, std::string* certificate, std::string* key);
struct TestCertificate {
  std::string certificate;  // PEM file
  std::string key;          // PEM file
};
// A certificate authority "Test CA" in dir, its files named after stem.
bool MakeTestAuthority(const TempDir& dir, const std::string& stem, TestCertificate* ca);
// A certificate whose subjectAltName is san ("IP:127.0.0.1", "DNS:camera.example"),
// signed by ca, or self-signed without one.
bool MakeTestCertificateFor(const TempDir& dir, const std::string& stem, const std::string& san,
                            const TestCertificate* ca, TestCertificate* out);
// A server context over them, or NULL.
SSL_CTX* NewTestServerContext(const std::string& certificate, const std::string& key);

class TlsTestClient {
 public:
  explicit TlsTestClient(unsigned short port);
  ~TlsTestClient();
  TlsTestClient(const TlsTestClient&) = delete;
  TlsTestClient& operator=(const TlsTestClient&) = delete;

  // Runs the handshake; with splitAt > 0 the first flight goes out in two
  // segments, the second after a pause.
  bool Handshake(size_t splitAt = 0);
  bool Write(const std::string& data);
  // Up to size bytes, fewer when the server closes or nothing arrives in time.
  std::string Read(size_t size, int timeoutMs = 5000);
  void SendCloseNotify();
  // Closes the TCP connection without close_notify.
  void HangUp();
  int Descriptor() const { return m_fd; }

 private:
  bool Flush(size_t splitAt);
  bool Fill(int timeoutMs);

  int m_fd = -1;
  SSL_CTX* m_context = nullptr;
  SSL* m_ssl = nullptr;
  BIO* m_in = nullptr;   // what came from the server, for the session to read
  BIO* m_out = nullptr;  // what the session wrote, for us to send
};

}  // namespace quorl_test
