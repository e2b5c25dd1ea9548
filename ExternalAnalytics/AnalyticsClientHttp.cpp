// The device-connection services of the framework: a connected socket to the
// device and one authenticated GET over it.
#include <openssl/ssl.h>
#include <pthread.h>

#include <algorithm>
#include <memory>

#include "Common/Registry.h"
#include "Common/SecureSocketServer.h"
#include "Common/SimpleSocket.h"
#include "CommonL/Deadline.h"
#include "ExternalAnalytics/AnalyticsClient.h"
#include "ExternalAnalytics/CameraTls.h"
#include "ExternalAnalytics/DeviceRequestDeadline.h"
#include "ExternalAnalytics/HTTPHelper.h"
#include "ExternalAnalytics/IPCameraHelper.h"
#include "rtsp/HostLookup.h"

namespace {

const char kAnalyticsKey[] = "SOFTWARE\\DRX Tech\\ExternalAnalytics";
const char kCertificateFolderValue[] = "CameraCertificateFolder";
const char kDefaultCertificateFolder[] = "/opt/Pelmora/QUORL/certs/cameras";
const int kFolderTextBytes = 1024;

CString CameraCertificateFolder() {
  CRegistry registry;
  if (registry.ChangeNode(kAnalyticsKey, nullptr, 0, KEY_READ) != 1) return kDefaultCertificateFolder;
  char folder[kFolderTextBytes] = {};
  registry.ReadStringValue(kCertificateFolderValue, kDefaultCertificateFolder, folder, sizeof folder);
  folder[sizeof folder - 1] = '\0';
  return folder;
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
  return OpenHTTPSocket(static_cast<unsigned>(timeoutMs), 0);
}

// deadlineMs, when not 0, bounds the whole connection from the name lookup on.
// Without it the lookup waits for an answer or the stop event: a time limit
// would only leave a lookup behind at every new attempt of the listener.
CSimpleSocket* AnalyticsClient::OpenHTTPSocket(unsigned timeoutMs, unsigned deadlineMs) {
  Deadline deadline(deadlineMs);
  auto leftMs = [&] { return deadlineMs ? static_cast<unsigned>(deadline.RemainingMs()) : INFINITE; };
  bool secure = UseHTTPS() && HTTPSPort() > 0;
  CString host = GetDeviceIP();
  HANDLE stop = GetRequestStopEvent();
  in_addr address{};
  // A relay text names no host to look up: the socket takes the relay road.
  bool relayed = CSimpleSocket::IsRelayHost(host);
  if (!relayed && LookUpIPv4(static_cast<const char*>(host), stop, address, leftMs()) != HostLookupResult::Found)
    return nullptr;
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
  socket->SetStopEvent(stop);
  // The connect heeds the time-out only, so that is cut to what is left of
  // the deadline; the TLS handshake and the transfers heed the deadline too.
  unsigned left = leftMs();
  if (deadlineMs) {
    if (!left) return nullptr;
    socket->SetDeadline(left);
  }
  socket->SetTimeOut(std::min(timeoutMs, left));
  int connected = relayed ? socket->Connect(host, static_cast<unsigned>(port))
                          : socket->ConnectAddress(host, ntohl(address.s_addr), static_cast<unsigned>(port));
  if (connected != 1) return nullptr;
  // Credentials must not cross the network in the clear on the HTTPS port,
  // nor reach a camera that is not the one configured.
  if (secure && !secureSocket->StartClientSession(host)) return nullptr;
  socket->SetTimeOut(timeoutMs);
  return socket.release();
}

// A connection for one request, its deadline running from the name lookup on.
CSimpleSocket* AnalyticsClient::GetRequestSocket(int timeoutSeconds) {
  unsigned deadlineMs = DeviceCallDeadline::RequestMs(timeoutSeconds);
  return deadlineMs ? OpenHTTPSocket(static_cast<unsigned>(timeoutSeconds) * 1000, deadlineMs) : nullptr;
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
