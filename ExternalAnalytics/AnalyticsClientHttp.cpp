// The device-connection services of the framework: a connected socket to the
// device and one authenticated GET over it.
#include <openssl/ssl.h>

#include <memory>

#include "Common/SecureSocketServer.h"
#include "Common/SimpleSocket.h"
#include "ExternalAnalytics/AnalyticsClient.h"
#include "ExternalAnalytics/HTTPHelper.h"

namespace {

const char kCertificateFile[] = "/opt/Pelmora/QUORL/certs/QUORL_Cert.pem";
const char kPrivateKeyFile[] = "/opt/Pelmora/QUORL/certs/QUORL_Pkey.pem";
const char kCipherSuites[] = "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";

// The socket takes its own reference on the context, so ours is dropped here.
// Devices present self-signed certificates, so the peer is not verified.
CSecureSocketServer* NewSecureSocket() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context) {
    SSL_CTX_use_certificate_file(context, kCertificateFile, SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context, kPrivateKeyFile, SSL_FILETYPE_PEM);
    SSL_CTX_set_read_ahead(context, 1);
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_ciphersuites(context, kCipherSuites);
  }
  auto* socket = new CSecureSocketServer(context, 0, 15000);
  SSL_CTX_free(context);
  return socket;
}

}  // namespace

CSimpleSocket* AnalyticsClient::GetHTTPSocket(int timeoutMs) {
  bool secure = UseHTTPS() && HTTPSPort() > 0;
  CSecureSocketServer* secureSocket = secure ? NewSecureSocket() : nullptr;
  std::unique_ptr<CSimpleSocket> socket(secure ? secureSocket : new CSimpleSocket);
  long port = secure ? HTTPSPort() : HTTPPort();
  socket->SetPumpingMessages(0);
  socket->SetStopEvent(GetEventListenerStopEvent());
  socket->SetTimeOut(static_cast<unsigned>(timeoutMs));
  if (socket->Connect(GetDeviceIP(), static_cast<unsigned>(port)) != 1) return nullptr;
  // Credentials must not cross the network in the clear on the HTTPS port.
  if (secure && !secureSocket->StartClientSession()) return nullptr;
  return socket.release();
}

int AnalyticsClient::GetDataHTTP(const CString& url, CString& body, int timeoutSeconds) {
  std::unique_ptr<CSimpleSocket> socket(GetHTTPSocket(timeoutSeconds * 1000));
  if (!socket) return 0;
  CString header;
  int answered = HTTPAuthRequired() ? HTTPHelper::GetAuth(*socket, url, Username(), Password(), header)
                                    : HTTPHelper::Get(*socket, url, header);
  return answered ? HTTPHelper::ReceiveData(*socket, header, body) : 0;
}

int AnalyticsClient::GetDataHTTPEx(const CString& url, CString& text, int timeoutSeconds) {
  std::unique_ptr<CSimpleSocket> socket(GetHTTPSocket(timeoutSeconds * 1000));
  if (!socket) return 0;
  if (!HTTPAuthRequired()) return HTTPHelper::Get(*socket, url, text);
  CString basicReply;
  int result = HTTPHelper::GetAuthBasicEx(*socket, url, Username(), Password(), basicReply);
  if (result || basicReply.IsEmpty()) {
    text = basicReply;
    return result;
  }
  // The one-shot read leaves the connection closed or spent.
  if (socket->Connect(GetDeviceIP(), static_cast<unsigned>(HTTPPort())) != 1) return 0;
  CString digestReply;
  result = HTTPHelper::GetAuthDigestEx(*socket, url, basicReply, Username(), Password(), digestReply);
  text = digestReply;
  return result;
}
