// The camera's whole side of an RTSP session (answers, interleaved frames,
// RTP over UDP, requests from the camera) played against the receiver as the
// UDP Technology client drives it: credentials, the "metadata" stream only,
// Start, Run until the stop event, delete; every metadata frame joined into
// documents and handled as that client does. The camera checks every request
// the receiver sends (see support/ScriptedCamera.h).
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "ExternalAnalytics/VCAPacketJoiner.h"
#include "rtsp/AnalyticsRTSPClient.h"
#include "support/FuzzClients.h"
#include "support/FuzzSupport.h"
#include "support/ScriptedCamera.h"

namespace {

const char kUser[] = "admin";
const char kPassword[] = "pw-9Qz!s3cret";

// What the UDP Technology client does with each frame.
struct MetadataConsumer {
  static void CallBack(void* context, unsigned char* data, unsigned size, unsigned mediaType, unsigned, unsigned,
                       unsigned short tag) {
    volatile unsigned sum = 0;  // every byte handed over must be readable
    for (unsigned i = 0; i < size; ++i) sum = sum + data[i];
    if (mediaType != FRAME_MEDIA_METADATA || size < 4) return;
    auto* self = static_cast<MetadataConsumer*>(context);
    CString document;
    if (self->joiner.Take(data, size, tag, document)) quorl_fuzz::HandleVCADocument(self->client, document);
    if (self->joiner.Length() >= VCAPacketJoiner::kBufferBytes) abort();
  }
  VCAClient& client;
  VCAPacketJoiner joiner;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* client = new quorl_fuzz::FuzzUDPTechClient;
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  {
    quorl_fuzz::ScriptedCamera camera(data, size, kUser, kPassword, stop);
    MetadataConsumer consumer{*client, {}};
    auto* receiver = new AnalyticsRTSPClient(&consumer, MetadataConsumer::CallBack, "control");
    receiver->SetUser(kUser, kPassword);
    receiver->SetActiveStream("metadata");
    int started = receiver->Start(camera.Url().c_str(), stop);
    camera.ReceiverStarted();
    if (started) receiver->Run();
    delete receiver;
    camera.ReceiverDone();
  }
  CloseHandle(stop);
  client->ClearVCAEvents();
  return 0;
}
