// The VideoIQ camera's notification stream after its HTTP header: lines cut
// as the listener's reads cut them (up to "\r\n"; a line that fills the line
// buffer, or a last line without "\r\n", ends the stream), taken into
// notification blocks.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ExternalAnalytics/VideoIQNotificationBlock.h"
#include "support/FuzzSupport.h"

namespace {

using Block = VideoIQNotificationBlock;

// The length of the next line read at data (its "\r\n" included), 0 when the
// read fails.
size_t NextLine(const uint8_t* data, size_t size) {
  const size_t room = Block::kLineBytes - 1;
  for (size_t n = 2; n <= size && n <= room; ++n)
    if (data[n - 2] == '\r' && data[n - 1] == '\n') return n;
  return 0;
}

void Check(bool holds) {
  if (!holds) abort();
}

// What a closed block hands on is bounded by what it was given.
void CheckClosed(const Block& block, size_t bytesTaken) {
  const CString& text = block.Text();
  const int length = text.GetLength();
  Check(length >= 2 && static_cast<size_t>(length) <= bytesTaken && length <= Block::kMaxTextBytes + Block::kLineBytes);
  Check(strlen(text) == static_cast<size_t>(length));
  Check(text[length - 2] == '\r' && text[length - 1] == '\n');
  for (const CString* field : {&block.IncidentId(), &block.RuleName()})
    Check(field->GetLength() < Block::kLineBytes && strstr(text, *field) != nullptr);
  Check(!block.ReportsIncident() || !block.IncidentId().IsEmpty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Block block;
  size_t at = 0, blockStart = 0;
  bool closed = false;
  while (size_t length = NextLine(data + at, size - at)) {
    // A copy of exactly the line and its NUL, so a read past it is caught.
    std::unique_ptr<char[]> line(new char[length + 1]);
    std::memcpy(line.get(), data + at, length);
    line[length] = '\0';
    if (closed) blockStart = at;
    at += length;
    Block::Line taken = block.Take(line.get());
    if (taken == Block::Line::Blank) continue;
    closed = taken == Block::Line::Closed;
    if (closed) CheckClosed(block, at - blockStart);
    if (taken == Block::Line::Overflow) break;
    Check(block.Text().GetLength() <= Block::kMaxTextBytes);
  }
  return 0;
}
