// The VideoIQ camera's metadata frames as the RTSP receiver hands them on:
// the object count and each object's class and box, read into overlay
// objects.
#include <algorithm>
#include <memory>

#include "ExternalAnalytics/VideoIQClient.h"
#include "rtsp/Live555RtspClient.h"
#include "support/FuzzSupport.h"

namespace {

// Diagnostic mode: the overlay request is built but not sent.
class FuzzVideoIQClient : public VideoIQClient {
 public:
  FuzzVideoIQClient() { DiagnosticMode(1); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* client = new FuzzVideoIQClient;
  // A copy of exactly the frame's size, so a read past it is caught.
  std::unique_ptr<unsigned char[]> frame(new unsigned char[size ? size : 1]);
  std::copy(data, data + size, frame.get());
  VideoIQClient::RTSPCallback(client, frame.get(), static_cast<unsigned>(size), FRAME_MEDIA_METADATA, 0, 0, 0);
  client->LockAnalyticsObjects();
  client->UnlockAnalyticsObjects();
  return 0;
}
