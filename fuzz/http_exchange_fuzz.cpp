// A device's side of an HTTP exchange: the status line and headers of the
// Basic reply, a Digest challenge and the reply to the Digest request, then
// the body in whatever framing the headers announce (chunked, Content-Length
// or until the device closes). The first byte picks the reading road.
#include "Common/SimpleSocket.h"
#include "ExternalAnalytics/HTTPHelper.h"
#include "support/FuzzSupport.h"
#include "support/SocketFeed.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > quorl_fuzz::kMaxSocketFeed) return 0;
  const uint8_t road = data[0];
  quorl_fuzz::SocketFeed feed(data + 1, size - 1);
  CSimpleSocket& socket = feed.Socket();
  CString header, body;
  switch (road % 3) {
    case 0:  // the road of the device clients: Basic, then Digest when asked
      if (HTTPHelper::GetAuth(socket, "/vca/stream", "admin", "secret", header))
        HTTPHelper::ReceiveData(socket, header, body);
      break;
    case 1: {  // whole replies read with one receive
      CString challenge;
      if (!HTTPHelper::GetAuthBasicEx(socket, "/report.xml", "admin", "secret", challenge))
        HTTPHelper::GetAuthDigestEx(socket, "/report.xml", challenge, "admin", "secret", header);
      break;
    }
    default:  // unauthenticated, as the CrossPoint poll asks
      if (HTTPHelper::Get(socket, "/report.xml", header)) HTTPHelper::ReceiveData(socket, header, body);
      break;
  }
  return 0;
}
