// RTP and RTCP packets off the network and the payload formats that turn RTP
// payloads into frames. The first byte picks the format; the rest is one
// packet, read as RTP and as an RTCP compound.
#include <memory>
#include <string>

#include "rtsp/Rtcp.h"
#include "rtsp/RtpPacket.h"
#include "rtsp/RtpPayloadFormat.h"
#include "support/FuzzSupport.h"

namespace {

std::unique_ptr<RtpPayloadFormat> FormatFor(uint8_t selector) {
  switch (selector % 7) {
    case 0: return CreateH264PayloadFormat();
    case 1: return CreateH265PayloadFormat(false);
    case 2: return CreateH265PayloadFormat(true);
    case 3: return CreateMpeg4GenericFormat(13, 3, 3);
    case 4: return CreateMpeg4GenericFormat(selector >> 3, (selector >> 5) & 7, selector & 7);
    case 5: return CreateMarkerFramedFormat();
    default: return CreateWholePayloadFormat(selector >> 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::unique_ptr<RtpPayloadFormat> format = FormatFor(data[0]);
  // A copy of exactly the packet's size, so a read past it is caught.
  std::unique_ptr<unsigned char[]> packet(new unsigned char[size - 1]);
  std::copy(data + 1, data + size, packet.get());
  RtpHeader header;
  if (ParseRtpHeader(packet.get(), size - 1, header)) {
    if (header.payloadOffset + header.payloadSize > size - 1) abort();
    if (format->beginPacket(packet.get() + header.payloadOffset, header.payloadSize, header.marker)) {
      RtpPiece piece;
      volatile unsigned sink = 0;
      while (format->nextPiece(piece)) {
        for (unsigned i = 0; i < piece.size; ++i) sink = sink + piece.data[i];
        if (piece.headerSize > sizeof piece.header) abort();
      }
    }
  }
  RtcpVisitor visitor;
  ParseRtcpCompound(packet.get(), size - 1, visitor);
  return 0;
}
