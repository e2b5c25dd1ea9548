/*
 * Tests the RTP payload formats that split payloads into frame pieces: single, aggregated and
 * fragmented H.264 and H.265 units, MPEG-4 generic access units from AU headers, marker-framed
 * data and whole-packet framing. Pieces feeds one payload through beginPacket and nextPiece. A
 * test reuses one format object across calls, so fragment state carries from one packet to the
 * next. A table of malformed payloads checks that beginPacket refuses each one outright.
 */
#include "rtsp/RtpPayloadFormat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Frame {
  Bytes bytes;
  bool starts, ends;
};

// Runs one payload through a format and collects its pieces as the source
// would append them (rebuilt header first).
bool Pieces(RtpPayloadFormat& format, const Bytes& payload, bool marker, std::vector<Frame>& out) {
  // An exact-size copy, so any read past the payload shows under the sanitizer.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[payload.size() ? payload.size() : 1]);
  std::copy(payload.begin(), payload.end(), exact.get());
  // Cleared first, so a refused packet leaves no pieces from the previous call.
  out.clear();
  // Returns false only when beginPacket refuses; otherwise nextPiece ends the loop by returning
  // false.
  if (!format.beginPacket(exact.get(), static_cast<unsigned>(payload.size()), marker)) return false;
  RtpPiece piece;
  while (format.nextPiece(piece)) {
    Frame frame{Bytes(piece.header, piece.header + piece.headerSize), piece.startsFrame, piece.endsFrame};
    frame.bytes.insert(frame.bytes.end(), piece.data, piece.data + piece.size);
    out.push_back(frame);
  }
  return true;
}

TEST(RtpPayloadFormat, H264SingleUnitStapAndFragments) {
  auto format = CreateH264PayloadFormat();
  std::vector<Frame> pieces;

  // The low five bits of 0x65 give type 5, a single NAL unit, so it passes as one whole frame.
  ASSERT_TRUE(Pieces(*format, {0x65, 1, 2, 3}, true, pieces));
  ASSERT_EQ(1u, pieces.size());
  EXPECT_EQ((Bytes{0x65, 1, 2, 3}), pieces[0].bytes);
  EXPECT_TRUE(pieces[0].starts && pieces[0].ends);

  // STAP-A: SPS (2 bytes) and PPS (1 byte), each a frame of its own.
  ASSERT_TRUE(Pieces(*format, {0x78, 0, 2, 0x67, 0xAA, 0, 1, 0x68}, false, pieces));
  ASSERT_EQ(2u, pieces.size());
  EXPECT_EQ((Bytes{0x67, 0xAA}), pieces[0].bytes);
  EXPECT_EQ((Bytes{0x68}), pieces[1].bytes);

  // FU-A start: NAL header rebuilt from the indicator's NRI and the FU type.
  ASSERT_TRUE(Pieces(*format, {0x7C, 0x85, 10, 11}, false, pieces));
  ASSERT_EQ(1u, pieces.size());
  EXPECT_EQ((Bytes{0x65, 10, 11}), pieces[0].bytes);
  EXPECT_TRUE(pieces[0].starts);
  EXPECT_FALSE(pieces[0].ends);
  // 0x45 has the end bit; continuation pieces get no rebuilt header.
  ASSERT_TRUE(Pieces(*format, {0x7C, 0x45, 12}, true, pieces));
  EXPECT_EQ((Bytes{12}), pieces[0].bytes);
  EXPECT_FALSE(pieces[0].starts);
  EXPECT_TRUE(pieces[0].ends);
}

TEST(RtpPayloadFormat, H265AggregationAndFragments) {
  auto format = CreateH265PayloadFormat(false);
  std::vector<Frame> pieces;
  // AP (type 48) with a VPS (type 32) of 3 bytes and an SPS (type 33) of 2.
  ASSERT_TRUE(Pieces(*format, {0x60, 0x01, 0, 3, 0x40, 0x01, 0xAA, 0, 2, 0x42, 0x01}, false, pieces));
  ASSERT_EQ(2u, pieces.size());
  EXPECT_EQ((Bytes{0x40, 0x01, 0xAA}), pieces[0].bytes);
  EXPECT_EQ((Bytes{0x42, 0x01}), pieces[1].bytes);

  // FU (type 49) start of an IDR_W_RADL (type 19): header (19 << 1), layer byte kept.
  ASSERT_TRUE(Pieces(*format, {0x62, 0x01, 0x93, 7, 8}, false, pieces));
  EXPECT_EQ((Bytes{0x26, 0x01, 7, 8}), pieces[0].bytes);
  EXPECT_TRUE(pieces[0].starts);

  auto withDonl = CreateH265PayloadFormat(true);
  // FU header 0x53 has the end bit; with DONL on, the two bytes 0x00 0x05 after it are skipped.
  ASSERT_TRUE(Pieces(*withDonl, {0x62, 0x01, 0x53, 0x00, 0x05, 9}, true, pieces));
  EXPECT_EQ((Bytes{9}), pieces[0].bytes);  // DONL skipped
  EXPECT_TRUE(pieces[0].ends);
}

TEST(RtpPayloadFormat, Mpeg4GenericAccessUnitsFromAuHeaders) {
  // AAC-hbr: sizelength 13, indexlength 3, indexdeltalength 3; two AUs of 2 and 1 bytes.
  auto format = CreateMpeg4GenericFormat(13, 3, 3);
  std::vector<Frame> pieces;
  // AU-headers-length 0x0020 is 32 bits, which makes two 16-bit headers. 0x0010 >> 3 is size 2 and
  // 0x0008 >> 3 is size 1, with the low 3 bits holding the index.
  ASSERT_TRUE(Pieces(*format, {0x00, 0x20, 0x00, 0x10, 0x00, 0x08, 0xA1, 0xA2, 0xB1}, true, pieces));
  ASSERT_EQ(2u, pieces.size());
  EXPECT_EQ((Bytes{0xA1, 0xA2}), pieces[0].bytes);
  EXPECT_EQ((Bytes{0xB1}), pieces[1].bytes);

  // One AU of 4 bytes across two packets: a fragment ended by the marker.
  ASSERT_TRUE(Pieces(*format, {0x00, 0x10, 0x00, 0x20, 1, 2}, false, pieces));
  EXPECT_TRUE(pieces[0].starts);
  EXPECT_FALSE(pieces[0].ends);
  ASSERT_TRUE(Pieces(*format, {0x00, 0x10, 0x00, 0x20, 3, 4}, true, pieces));
  EXPECT_FALSE(pieces[0].starts);
  EXPECT_TRUE(pieces[0].ends);
}

TEST(RtpPayloadFormat, MarkerEndsFramesThatSpanPackets) {
  auto format = CreateMarkerFramedFormat();
  std::vector<Frame> pieces;
  ASSERT_TRUE(Pieces(*format, {'<', 'a'}, false, pieces));
  EXPECT_TRUE(pieces[0].starts);
  EXPECT_FALSE(pieces[0].ends);
  ASSERT_TRUE(Pieces(*format, {'/', '>'}, true, pieces));
  EXPECT_FALSE(pieces[0].starts);
  EXPECT_TRUE(pieces[0].ends);
  // The previous packet had the marker, so this one starts a frame, and its own marker ends it.
  ASSERT_TRUE(Pieces(*format, {'<', 'b', '/', '>'}, true, pieces));
  EXPECT_TRUE(pieces[0].starts && pieces[0].ends);
}

struct MalformedCase {
  const char* why;
  const char* codec;
  Bytes payload;
};

class PayloadMalformed : public ::testing::TestWithParam<MalformedCase> {};

std::unique_ptr<RtpPayloadFormat> ForCodec(const char* codec) {
  std::string name = codec;
  if (name == "AAC") return CreateMpeg4GenericFormat(13, 3, 3);
  if (name == "H265-DONL") return CreateH265PayloadFormat(true);
  // Other names go through the codec factory with a lookup that always returns an empty string,
  // and with offset 0.
  return CreatePayloadFormatForCodec(name, [](const char*) { return std::string(); }, 0);
}

TEST_P(PayloadMalformed, WholePacketIsRefused) {
  auto format = ForCodec(GetParam().codec);
  ASSERT_TRUE(format);
  std::vector<Frame> pieces;
  EXPECT_FALSE(Pieces(*format, GetParam().payload, true, pieces)) << GetParam().why;
}

// 0xC5 sets both the start and end bits, and 0x64 >> 1 is type 50. AU-headers-length 0x40 is 64
// bits (8 bytes) where only 2 remain, and 0x0A is 10 bits, less than one 16-bit header. In the
// last case the second header 0x0040 asks for 8 bytes where only 1 is left.
INSTANTIATE_TEST_SUITE_P(
    Table, PayloadMalformed,
    ::testing::Values(MalformedCase{"empty H.264 payload", "H264", {}},
                      MalformedCase{"H.264 type 0", "H264", {0x00, 1}},
                      MalformedCase{"H.264 interleaved-mode STAP-B", "H264", {0x19, 0, 0, 0, 1, 0x65}},
                      MalformedCase{"STAP-A unit longer than the packet", "H264", {0x78, 0, 9, 0x67, 1}},
                      MalformedCase{"STAP-A size cut in half", "H264", {0x78, 0, 1, 0x67, 0}},
                      MalformedCase{"STAP-A zero-length unit", "H264", {0x78, 0, 0}},
                      MalformedCase{"STAP-A without units", "H264", {0x78}},
                      MalformedCase{"FU-A without data", "H264", {0x7C, 0x85}},
                      MalformedCase{"FU-A start and end at once", "H264", {0x7C, 0xC5, 1}},
                      MalformedCase{"H.265 header only", "H265", {0x40, 0x01}},
                      MalformedCase{"H.265 AP unit past the end", "H265", {0x60, 0x01, 0, 7, 0x40, 0x01}},
                      MalformedCase{"H.265 AP unit shorter than a NAL header", "H265", {0x60, 0x01, 0, 1, 0x40}},
                      MalformedCase{"H.265 FU with DONL and no data", "H265-DONL", {0x62, 0x01, 0x93, 0, 1}},
                      MalformedCase{"H.265 PACI", "H265", {0x64, 0x01, 0, 0}},
                      MalformedCase{"AU headers longer than the packet", "AAC", {0x00, 0x40, 0x00, 0x10}},
                      MalformedCase{"AU headers length zero", "AAC", {0x00, 0x00, 1, 2}},
                      MalformedCase{"AU header cut inside", "AAC", {0x00, 0x0A, 0x00, 0x10, 1}},
                      MalformedCase{"second AU larger than what is left", "AAC",
                                    {0x00, 0x20, 0x00, 0x08, 0x00, 0x40, 0xA1, 0xB1}}));

TEST(RtpPayloadFormat, UnknownCodecOnlyWithAnOffset) {
  auto none = [](const char*) { return std::string(); };
  // With offset -1 an unknown codec gets no format; with 0 it gets one that treats each packet as
  // a whole frame.
  EXPECT_EQ(nullptr, CreatePayloadFormatForCodec("X-HREF", none, -1));
  auto whole = CreatePayloadFormatForCodec("X-HREF", none, 0);
  ASSERT_TRUE(whole);
  std::vector<Frame> pieces;
  ASSERT_TRUE(Pieces(*whole, {'<', 'x', '/', '>'}, false, pieces));
  ASSERT_EQ(1u, pieces.size());
  EXPECT_TRUE(pieces[0].starts && pieces[0].ends);  // no marker needed: one frame per packet
  // Codecs this layer knows get a source whatever the offset, so they count.
  EXPECT_NE(nullptr, CreatePayloadFormatForCodec("AMR", none, -1));
  EXPECT_NE(nullptr, CreatePayloadFormatForCodec("PCMA", none, -1));
}

}  // namespace
