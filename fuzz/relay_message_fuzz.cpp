// The relay server's 72-byte records as they arrive: the command checks and
// the integer fields the handshake reads.
#include <cstring>

#include "Common/RelayMessage.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CNATMessage record;
  memcpy(&record, data, size < sizeof record ? size : sizeof record);
  volatile uint32_t sink = 0;
  for (const char* command : {"CONA", "CONN", "SEND", "RECV", "CERC", "CONR"})
    if (record.Is(command)) sink = sink + 1;
  for (int offset : {CNATMessage::PORT_OR_SIZE, CNATMessage::COUNT_OR_TIMEOUT, CNATMessage::FLAGS})
    sink = sink + record.GetInt(offset);
  sink = sink + record.Key()[0];
  return 0;
}
