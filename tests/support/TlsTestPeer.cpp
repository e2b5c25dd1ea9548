/*
 * The certificate helpers build openssl command lines and report only whether each command exited
 * with status 0; they fill in the output paths before running, so the paths are set even when the
 * command fails. TlsTestClient runs an OpenSSL session over two memory BIOs rather than the
 * socket. The session writes into m_out, Flush sends those bytes over the loopback descriptor, and
 * Fill copies received bytes into m_in for the session to read. Handshake, Write and Read
 * alternate SSL calls with Flush and Fill, so the test decides when each byte leaves.
 */
#include "support/TlsTestPeer.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"

namespace quorl_test {

bool MakeTestCertificate(const TempDir& dir, std::string* certificate, std::string* key) {
  *certificate = dir.File("cert.pem");
  *key = dir.File("key.pem");
  std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                        " -subj /CN=localhost -keyout " + *key + " -out " + *certificate + " >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

namespace {
// The key options shared by the authority and the leaf certificates: a fresh unencrypted P-256 EC
// key each time.
const char kNewKey[] = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// Success means the shell command exited with 0; the redirect keeps openssl's chatter out of the
// test output.
bool Run(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }
}  // namespace

bool MakeTestAuthority(const TempDir& dir, const std::string& stem, TestCertificate* ca) {
  ca->certificate = dir.File(stem + ".pem");
  ca->key = dir.File(stem + ".key");
  return Run(std::string("openssl req -x509 ") + kNewKey + " -days 1 -subj '/CN=Test CA' -keyout " + ca->key +
             " -out " + ca->certificate);
}

bool MakeTestCertificateFor(const TempDir& dir, const std::string& stem, const std::string& san,
                            const TestCertificate* ca, TestCertificate* out) {
  out->certificate = dir.File(stem + ".pem");
  out->key = dir.File(stem + ".key");
  std::string subject = std::string(kNewKey) + " -subj /CN=camera -addext subjectAltName=" + san + " -keyout " +
                        out->key;
  // Without ca the certificate is self-signed in one step; with ca a request "<stem>.csr" is
  // written to dir first and then signed.
  if (!ca) return Run("openssl req -x509 -days 1 " + subject + " -out " + out->certificate);
  std::string request = dir.File(stem + ".csr");
  // -copy_extensions copyall carries the subjectAltName from the request into the signed
  // certificate; the serial lies in 1..1000000 (rand() % 1000000 gives 0..999999, plus one).
  return Run("openssl req -new " + subject + " -out " + request) &&
         Run("openssl x509 -req -in " + request + " -CA " + ca->certificate + " -CAkey " + ca->key +
             " -set_serial " + std::to_string(rand() % 1000000 + 1) + " -days 1 -copy_extensions copyall -out " +
             out->certificate);
}

// Returns the context only when both the certificate and the key load; otherwise the half-made
// context is freed and NULL comes back.
SSL_CTX* NewTestServerContext(const std::string& certificate, const std::string& key) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context && SSL_CTX_use_certificate_file(context, certificate.c_str(), SSL_FILETYPE_PEM) == 1 &&
      SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) == 1)
    return context;
  SSL_CTX_free(context);
  return nullptr;
}

// SSL_set_bio hands both memory BIOs to m_ssl, so SSL_free in the destructor releases them too;
// connect state makes the first SSL_do_handshake write a ClientHello.
TlsTestClient::TlsTestClient(unsigned short port) : m_fd(ConnectLoopback(port)) {
  m_context = SSL_CTX_new(TLS_client_method());
  m_ssl = SSL_new(m_context);
  m_in = BIO_new(BIO_s_mem());
  m_out = BIO_new(BIO_s_mem());
  SSL_set_bio(m_ssl, m_in, m_out);
  SSL_set_connect_state(m_ssl);
}

TlsTestClient::~TlsTestClient() {
  SSL_free(m_ssl);
  SSL_CTX_free(m_context);
  CloseFd(m_fd);
}

// Takes everything the session has written and resets m_out so nothing is sent twice; with 0 <
// splitAt < size it sends in two parts, e.g. a 300-byte flight with splitAt 5 goes out as 5 bytes,
// a 150 ms pause, then 295 bytes.
bool TlsTestClient::Flush(size_t splitAt) {
  char* pending = nullptr;
  long size = BIO_get_mem_data(m_out, &pending);
  std::string bytes(pending, size);
  (void)BIO_reset(m_out);
  if (splitAt == 0 || splitAt >= bytes.size()) return SendAll(m_fd, bytes);
  bool sent = SendAll(m_fd, bytes.data(), splitAt);
  usleep(150 * 1000);  // the server sees the short segment alone first
  return sent && SendAll(m_fd, bytes.data() + splitAt, bytes.size() - splitAt);
}

// Waits up to timeoutMs, receives once (at most 16 KiB) and hands the bytes to the session; false
// on timeout, end of stream, a receive error or a short BIO write.
bool TlsTestClient::Fill(int timeoutMs) {
  pollfd entry = {m_fd, POLLIN, 0};
  if (poll(&entry, 1, timeoutMs) != 1) return false;
  char buffer[16384];
  ssize_t got = recv(m_fd, buffer, sizeof buffer, 0);
  return got > 0 && BIO_write(m_in, buffer, static_cast<int>(got)) == got;
}

// Each step's output is flushed, and splitAt applies only to the first flush (the first flight);
// the loop goes on only while the session wants more input and some arrives within 5 s.
bool TlsTestClient::Handshake(size_t splitAt) {
  for (;;) {
    int result = SSL_do_handshake(m_ssl);
    if (!Flush(splitAt)) return false;
    splitAt = 0;
    if (result == 1) return true;
    if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ || !Fill(5000)) return false;
  }
}

// Over a memory BIO the whole record lands in m_out at once, so one Flush sends it.
bool TlsTestClient::Write(const std::string& data) {
  return SSL_write(m_ssl, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size()) && Flush(0);
}

// On WANT_READ it first flushes anything the session wrote while reading, then waits; timeoutMs
// bounds each wait, not the whole read, and a close or silence returns the bytes gathered so far.
std::string TlsTestClient::Read(size_t size, int timeoutMs) {
  std::string data;
  std::vector<char> buffer(size);
  while (data.size() < size) {
    int got = SSL_read(m_ssl, buffer.data(), static_cast<int>(size - data.size()));
    if (got > 0) {
      data.append(buffer.data(), got);
    } else if (SSL_get_error(m_ssl, got) != SSL_ERROR_WANT_READ || !Flush(0) || !Fill(timeoutMs)) {
      break;
    }
  }
  return data;
}

// Sends our close_notify only; it does not wait for the server's reply, and the results are
// ignored.
void TlsTestClient::SendCloseNotify() {
  SSL_shutdown(m_ssl);
  Flush(0);
}

void TlsTestClient::HangUp() {
  // Unread bytes (session tickets) would turn the close into a reset.
  char discard[16384];
  while (recv(m_fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
  }
  CloseFd(m_fd);
}

}  // namespace quorl_test
