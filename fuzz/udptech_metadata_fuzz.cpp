// The UDP Technology camera's metadata stream: RTP payloads joined into VCA
// documents by their frame tags, each whole document handled by the client.
// Input: records of [2-byte little-endian size][tag step][payload]; the tag
// of each payload is the previous one plus the step (1 follows on).
#include <memory>

#include "ExternalAnalytics/VCAPacketJoiner.h"
#include "support/FuzzClients.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* client = new quorl_fuzz::FuzzUDPTechClient;
  VCAPacketJoiner joiner;
  unsigned short tag = 0xFFF0;  // wraps within a few payloads
  size_t at = 0;
  while (size - at >= 3) {
    size_t length = data[at] | data[at + 1] << 8;
    tag = static_cast<unsigned short>(tag + data[at + 2]);
    at += 3;
    if (length > size - at) length = size - at;
    // A copy of exactly the payload's size, so a read past it is caught.
    std::unique_ptr<unsigned char[]> payload(new unsigned char[length ? length : 1]);
    std::copy(data + at, data + at + length, payload.get());
    at += length;
    CString document;
    if (joiner.Take(payload.get(), static_cast<unsigned>(length), tag, document))
      quorl_fuzz::HandleVCADocument(*client, document);
    if (joiner.Length() >= VCAPacketJoiner::kBufferBytes) abort();
  }
  client->ClearVCAEvents();
  return 0;
}
