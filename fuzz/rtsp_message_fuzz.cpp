// What an RTSP server sends on the connection: responses (and requests) with
// headers and bodies, "$" frames of interleaved RTP, and the header values the
// client acts on (Session, Transport, RTP-Info, WWW-Authenticate). Messages
// are read one after another as the client's reader does.
#include <memory>
#include <string>
#include <vector>

#include "rtsp/Authenticator.h"
#include "rtsp/RTSPCommon.h"
#include "support/FuzzSupport.h"

namespace {

void ReadHeaderValues(const RTSPMessage& message) {
  unsigned cseq;
  message.CSeq(cseq);
  if (const std::string* session = message.Find("Session")) {
    std::string id;
    unsigned timeout;
    ParseSessionHeader(*session, id, timeout);
  }
  if (const std::string* transport = message.Find("Transport")) {
    RTSPTransport parsed;
    ParseTransportHeader(*transport, parsed);
  }
  if (const std::string* info = message.Find("RTP-Info")) ParseRTPInfoHeader(*info);
  std::vector<std::string> challenges = message.FindAll("WWW-Authenticate");
  for (const std::string& challenge : challenges) ParseAuthChallenges(challenge);
  Authenticator authenticator("admin", "secret");
  if (authenticator.handleChallenges(challenges)) authenticator.authorizationHeader("DESCRIBE", "rtsp://cam/x");
  if (const std::string* location = message.Find("Location")) {
    RTSPURL url;
    ParseRTSPURL(location->c_str(), url);
    RTSPURLWithoutCredentials(location->c_str());
    char *user = nullptr, *password = nullptr;
    parseRTSPURLUsernamePassword(location->c_str(), user, password);
    delete[] user;
    delete[] password;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so a read past it is caught.
  std::string copy = quorl_fuzz::Text(data, size);
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  std::copy(copy.begin(), copy.end(), bytes.get());
  size_t offset = 0;
  while (offset < size) {
    const char* at = bytes.get() + offset;
    size_t consumed = 0;
    RTSPParseResult result;
    if (*at == '$') {
      RTSPInterleavedFrame frame;
      result = ParseInterleavedFrame(reinterpret_cast<const unsigned char*>(at), size - offset, frame, consumed);
    } else {
      RTSPMessage message;
      std::string error;
      result = ParseRTSPMessage(at, size - offset, message, consumed, error);
      if (result == RTSPParseResult::Complete) ReadHeaderValues(message);
    }
    if (result != RTSPParseResult::Complete) break;
    if (consumed == 0 || consumed > size - offset) abort();  // no progress, or past the end
    offset += consumed;
  }
  return 0;
}
