// Frames from the recorder's local server: "[[" + ten-digit length + "]]" and
// the record text, or a "CompressedRequest" envelope with its zlib bytes.
// Two frames are read from one stream, so a frame's end is where the next
// one starts.
#include "Common/FastParser.h"
#include "Common/RequestFraming.h"
#include "Common/SimpleSocket.h"
#include "support/FuzzSupport.h"
#include "support/SocketFeed.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > quorl_fuzz::kMaxSocketFeed) return 0;
  quorl_fuzz::SocketFeed feed(data, size);
  for (int frame = 0; frame < 2; ++frame) {
    CFastParser parser;
    int compressed = -1;
    if (!ReceiveParserEx(&feed.Socket(), &parser, compressed)) break;
    CString value;
    for (parser.MoveFirst(); !parser.IsEOF(); parser.MoveNext()) parser.GetField("Result", value);
  }
  return 0;
}
