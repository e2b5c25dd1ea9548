// The Cpro camera's event stream after its HTTP header: reads up to each
// "</vca>" (as the client's reader cuts them), split into thermal JSON
// messages and a VCA document, each handled as the client does.
#include <vector>

#include "Common/SimpleSocket.h"
#include "support/FuzzClients.h"
#include "support/FuzzSupport.h"
#include "support/SocketFeed.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quorl_fuzz::FuzzCproClient* client = new quorl_fuzz::FuzzCproClient;
  if (size > quorl_fuzz::kMaxSocketFeed) return 0;
  quorl_fuzz::SocketFeed feed(data, size);
  for (;;) {
    std::vector<BYTE> buffer(CproClient::kStreamReadBytes + 1, 0);
    if (feed.Socket().ReceiveUntilDelimiter("</vca>", buffer.data(), CproClient::kStreamReadBytes, 0) != 1) break;
    CproClient::StreamRead read = CproClient::SplitStreamRead(buffer.data(), CproClient::kStreamReadBytes);
    for (const CString& message : read.thermalMessages) client->ProcessThermalEvents(message);
    if (!read.document.IsEmpty()) quorl_fuzz::HandleVCADocument(*client, read.document);
  }
  client->ClearVCAEvents();
  return 0;
}
