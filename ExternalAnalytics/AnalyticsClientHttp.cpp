// The device-connection services of the framework: a connected socket to the
// device and one authenticated GET over it.
#include <openssl/ssl.h>
#include <pthread.h>

#include <memory>

#include "Common/Registry.h"
#include "Common/SecureSocketServer.h"
#include "Common/SimpleSocket.h"
#include "ExternalAnalytics/AnalyticsClient.h"
#include "ExternalAnalytics/CameraTls.h"
#include "ExternalAnalytics/HTTPHelper.h"
#include "ExternalAnalytics/IPCameraHelper.h"

namespace {

const char kAnalyticsKey[] = "SOFTWARE\\DRX Tech\\ExternalAnalytics";
const char kCertificateFolderValue[] = "CameraCertificateFolder";
const char kDefaultCertificateFolder[] = "/opt/Pelmora/QUORL/certs/cameras";
const int kFolderTextBytes = 1024;
// A request to the camera ends after this long whatever its waits: the host
// waits for some of them (GetRules) with its handle's lock held. A shorter
// value may be set; a request whose single wait may last longer than that
// limit (a report the camera computes first) gets that wait instead.
const char kRequestDeadlineValue[] = "CameraRequestDeadlineSeconds";
const DWORD kMaxRequestDeadlineSeconds = 30;

CString CameraCertificateFolder() {
  CRegistry registry;
  if (registry.ChangeNode(kAnalyticsKey, nullptr, 0, KEY_READ) != 1) return kDefaultCertificateFolder;
  char folder[kFolderTextBytes] = {};
  registry.ReadStringValue(kCertificateFolderValue, kDefaultCertificateFolder, folder, sizeof folder);
  folder[sizeof folder - 1] = '\0';
  return folder;
}

unsigned RequestDeadlineMs(int timeoutSeconds) {
  CRegistry registry;
  DWORD seconds = kMaxRequestDeadlineSeconds;
  if (registry.ChangeNode(kAnalyticsKey, nullptr, 0, KEY_READ) == 1)
    seconds = registry.ReadIntValue(kRequestDeadlineValue, kMaxRequestDeadlineSeconds);
  if (seconds < 1 || seconds > kMaxRequestDeadlineSeconds) seconds = kMaxRequestDeadlineSeconds;
  if (timeoutSeconds > static_cast<int>(kMaxRequestDeadlineSeconds)) seconds = static_cast<DWORD>(timeoutSeconds);
  return seconds * 1000;
}

// The socket takes its own reference on the context, so ours is dropped here.
CSecureSocketServer* NewSecureSocket(const CameraTlsPolicy& policy) {
  SSL_CTX* context = NewCameraTlsContext(policy);
  if (!context) return nullptr;
  auto* socket = new CSecureSocketServer(context, 0, 15000);
  SSL_CTX_free(context);
  return socket;
}

}  // namespace

HANDLE AnalyticsClient::GetRequestStopEvent() {
  pthread_t listener = m_listener.GetThreadId();
  bool onListener = listener != pthread_t(-1) && pthread_equal(listener, pthread_self());
  return onListener ? GetEventListenerStopEvent() : m_hostRequestStopEvent;
}

CSimpleSocket* AnalyticsClient::GetHTTPSocket(int timeoutMs) {
  bool secure = UseHTTPS() && HTTPSPort() > 0;
  CString host = GetDeviceIP();
  CSecureSocketServer* secureSocket = nullptr;
  if (secure) {
    CameraTlsPolicy policy{host, IPCameraHelper::GetHTTPSCertificatePin(QuorlCameraNumber(), UseUserSettings()),
                           CameraCertificateFolder()};
    secureSocket = NewSecureSocket(policy);
    if (!secureSocket) return nullptr;
  }
  std::unique_ptr<CSimpleSocket> socket(secure ? secureSocket : new CSimpleSocket);
  long port = secure ? HTTPSPort() : HTTPPort();
  socket->SetPumpingMessages(0);
  socket->SetStopEvent(GetRequestStopEvent());
  socket->SetTimeOut(static_cast<unsigned>(timeoutMs));
  if (socket->Connect(host, static_cast<unsigned>(port)) != 1) return nullptr;
  // Credentials must not cross the network in the clear on the HTTPS port,
  // nor reach a camera that is not the one configured.
  if (secure && !secureSocket->StartClientSession(host)) return nullptr;
  return socket.release();
}

// A connection for one request, its deadline running.
CSimpleSocket* AnalyticsClient::GetRequestSocket(int timeoutSeconds) {
  CSimpleSocket* socket = GetHTTPSocket(timeoutSeconds * 1000);
  if (socket) socket->SetDeadline(RequestDeadlineMs(timeoutSeconds));
  return socket;
}

int AnalyticsClient::GetDataHTTP(const CString& url, CString& body, int timeoutSeconds) {
  std::unique_ptr<CSimpleSocket> socket(GetRequestSocket(timeoutSeconds));
  if (!socket) return 0;
  CString header;
  int answered = HTTPAuthRequired() ? HTTPHelper::GetAuth(*socket, url, Username(), Password(), header)
                                    : HTTPHelper::Get(*socket, url, header);
  // A body read to the end of the connection counts as read when the read
  // failed; one cut off by the deadline does not.
  return answered && HTTPHelper::ReceiveData(*socket, header, body) && !socket->MissedDeadline() ? 1 : 0;
}

int AnalyticsClient::GetDataHTTPEx(const CString& url, CString& text, int timeoutSeconds) {
  std::unique_ptr<CSimpleSocket> socket(GetRequestSocket(timeoutSeconds));
  if (!socket) return 0;
  if (!HTTPAuthRequired()) return HTTPHelper::Get(*socket, url, text);
  CString reply;
  int result = HTTPHelper::GetEx(*socket, url, reply);
  HTTPHelper::AuthScheme scheme = result ? HTTPHelper::AuthScheme::None : HTTPHelper::ChallengedScheme(reply);
  if (scheme == HTTPHelper::AuthScheme::None) {
    if (!reply.IsEmpty()) text = reply;
    return result;
  }
  // The one-shot read leaves the connection closed or spent; the new one is
  // made as the first was, so credentials never leave the HTTPS port.
  socket.reset(GetRequestSocket(timeoutSeconds));
  if (!socket) return 0;
  CString answer;
  result = scheme == HTTPHelper::AuthScheme::Digest
               ? HTTPHelper::GetAuthDigestEx(*socket, url, reply, Username(), Password(), answer)
               : HTTPHelper::GetAuthBasicEx(*socket, url, Username(), Password(), answer);
  text = answer;
  return result;
}
