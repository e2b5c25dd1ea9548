// Mutated network input through every parser of the RTP/RTCP/SDP layer: the
// sanitizer build turns any read past a packet into a failure here.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rtsp/Rtcp.h"
#include "rtsp/RtpPacket.h"
#include "rtsp/RtpPayloadFormat.h"
#include "rtsp/Sdp.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct NullVisitor : RtcpVisitor {};

// Flips, truncates and extends a valid sample in many seeded ways.
template <typename Check>
void Mutations(const Bytes& sample, Check check) {
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes = sample;
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      switch (random() % 3) {
        case 0: bytes[random() % bytes.size()] = static_cast<unsigned char>(random()); break;
        case 1: bytes.resize(random() % (bytes.size() + 1)); break;
        default: bytes.push_back(static_cast<unsigned char>(random())); break;
      }
    }
    std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    check(exact.get(), bytes.size());
  }
}

void Drain(RtpPayloadFormat& format, const unsigned char* data, size_t size) {
  if (!format.beginPacket(data, static_cast<unsigned>(size), true)) return;
  RtpPiece piece;
  unsigned long total = 0;
  while (format.nextPiece(piece)) {
    // Touch every byte a piece names, so an out-of-range one is caught.
    for (unsigned i = 0; i < piece.size; ++i) total += piece.data[i];
    ASSERT_LE(piece.size, size);
  }
  (void)total;
}

TEST(HostileInput, PayloadFormatsStayInsideThePayload) {
  std::vector<std::unique_ptr<RtpPayloadFormat>> formats;
  formats.push_back(CreateH264PayloadFormat());
  formats.push_back(CreateH265PayloadFormat(false));
  formats.push_back(CreateH265PayloadFormat(true));
  formats.push_back(CreateMpeg4GenericFormat(13, 3, 3));
  formats.push_back(CreateMpeg4GenericFormat(6, 2, 2));
  formats.push_back(CreateMarkerFramedFormat());
  formats.push_back(CreateWholePayloadFormat(4));
  const std::vector<Bytes> samples = {{0x78, 0, 2, 0x67, 0x42, 0, 1, 0x68},
                                      {0x7C, 0x85, 1, 2},
                                      {0x60, 0x01, 0, 3, 0x40, 0x01, 0xAA, 0, 2, 0x42, 0x01},
                                      {0x62, 0x01, 0x93, 0, 5, 7},
                                      {0x00, 0x20, 0x00, 0x10, 0x00, 0x08, 0xA1, 0xA2, 0xB1}};
  for (const Bytes& sample : samples)
    Mutations(sample, [&](const unsigned char* data, size_t size) {
      for (auto& format : formats) Drain(*format, data, size);
    });
}

TEST(HostileInput, RtpHeaderStaysInsideThePacket) {
  Bytes sample = {0xB2, 0x60, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2,
                  0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 9, 9, 0, 0, 3};
  Mutations(sample, [](const unsigned char* data, size_t size) {
    RtpHeader header{};
    if (!ParseRtpHeader(data, size, header)) return;
    ASSERT_LE(header.payloadOffset + header.payloadSize, size);
  });
}

TEST(HostileInput, RtcpCompoundStaysInsideThePacket) {
  Bytes sample = {0x81, 200, 0, 12, 0, 0, 0, 7, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3,
                  0, 0, 0, 9, 1, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5,
                  0x81, 202, 0, 3, 0, 0, 0, 7, 1, 3, 'c', 'a', 'm', 0, 0, 0, 0x81, 203, 0, 1, 0, 0, 0, 7};
  Mutations(sample, [](const unsigned char* data, size_t size) {
    NullVisitor visitor;
    ParseRtcpCompound(data, size, visitor);
  });
}

TEST(HostileInput, SdpParserStaysInsideTheText) {
  std::string text =
      "v=0\r\ns=x\r\na=range:npt=0-1.5\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000/2\r\n"
      "a=fmtp:96 a=1;b;c=\r\na=x-dimensions:640,480\r\na=framerate:25\r\nb=AS:100\r\n";
  Mutations(Bytes(text.begin(), text.end()), [](const unsigned char* data, size_t size) {
    SdpSession session;
    std::string error;
    ParseSdp(reinterpret_cast<const char*>(data), size, session, error);
  });
}

}  // namespace
