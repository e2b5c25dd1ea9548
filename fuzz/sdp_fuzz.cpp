// Session descriptions a camera answers DESCRIBE with, and the texts read out
// of them (npt ranges, hexadecimal configurations).
#include <string>

#include "rtsp/Sdp.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  SdpSession session;
  std::string error;
  ParseSdp(text, size, session, error);
  double start, end;
  ParseNptRange(text, size, start, end);
  SdpDirectionOf(text, size);
  std::string config = quorl_fuzz::Text(data, size);
  unsigned configSize = 0;
  delete[] parseGeneralConfigStr(config.c_str(), configSize);
  for (const SdpMedia& media : session.media)
    for (const auto& attribute : media.attributes) {
      unsigned n = 0;
      delete[] parseGeneralConfigStr(attribute.second.c_str(), n);
    }
  return 0;
}
