// Record text framed for the recorder, plain or compressed into an envelope,
// and read back by the frame reader: the reader must see the table the text
// holds, field for field.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Common/FastParser.h"
#include "Common/RequestFraming.h"
#include "Common/SimpleSocket.h"
#include "support/FuzzSupport.h"
#include "support/SocketFeed.h"

namespace {

std::vector<std::string> Table(CFastParser& parser) {
  std::vector<std::string> cells;
  CString text;
  for (long column = 0; parser.GetFieldName(column, text); ++column) cells.emplace_back(text);
  cells.emplace_back("|");
  for (parser.MoveFirst(); !parser.IsEOF(); parser.MoveNext()) {
    for (long column = 0; parser.GetField(column, text); ++column) cells.emplace_back(text);
    cells.emplace_back("#");
  }
  return cells;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > quorl_fuzz::kMaxSocketFeed / 2) return 0;
  const int level = data[0] % 10;  // 0: plain frame
  std::string text = quorl_fuzz::Text(data + 1, size - 1);
  text.resize(strlen(text.c_str()));
  if (text.empty() || text.compare(0, 7, "DRXB640") == 0) return 0;  // an empty text is not sent
  CFastParser expected;
  expected.SetData(text.c_str());
  if (!expected.EndData()) return 0;

  unsigned frameLength = 0;
  char* frame = PrepareRequest(text.c_str(), level, &frameLength, -1);
  if (!frame) return 0;
  quorl_fuzz::SocketFeed feed(reinterpret_cast<const uint8_t*>(frame), frameLength);
  free(frame);
  CFastParser received;
  int compressed = -1;
  if (ReceiveParserEx(&feed.Socket(), &received, compressed) != 1) abort();
  if (Table(received) != Table(expected)) abort();
  return 0;
}
