// VCA documents of the UDP Technology and Cpro devices: events, counters,
// presence statistics and tracked objects with their trails.
#include <cstring>

#include "support/FuzzClients.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quorl_fuzz::FuzzVCAClient* client = new quorl_fuzz::FuzzVCAClient;
  std::string text = quorl_fuzz::Text(data, size);
  text.resize(strlen(text.c_str()));
  quorl_fuzz::HandleVCADocument(*client, text.c_str());
  // The queue thread does not run: each input starts from an empty queue.
  client->ClearVCAEvents();
  return 0;
}
