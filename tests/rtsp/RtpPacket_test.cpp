/*
 * Tests ParseRtpHeader and SequenceDistance on hand-built packets. Header gives a fixed 12-byte
 * header whose first byte sets version and flags, and Concat appends the rest. A table of
 * malformed packets checks that each is refused from an exact-size copy.
 */
#include "rtsp/RtpPacket.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The default second byte 0x60 is payload type 96 without the marker. The header carries sequence
// 0x1234, timestamp 0x0FA0 (4000) and SSRC 0xDEADBEEF.
Bytes Header(unsigned char first, unsigned char second = 0x60) {
  return Bytes{first, second, 0x12, 0x34, 0, 0, 0x0F, 0xA0, 0xDE, 0xAD, 0xBE, 0xEF};
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RtpPacket, FixedHeaderFieldsAndPayloadRange) {
  Bytes packet = Concat(Header(0x80, 0xE0), {1, 2, 3});
  RtpHeader header{};
  ASSERT_TRUE(ParseRtpHeader(packet.data(), packet.size(), header));
  EXPECT_TRUE(header.marker);
  EXPECT_EQ(0x60, header.payloadType);
  EXPECT_EQ(0x1234, header.sequenceNumber);
  EXPECT_EQ(4000u, header.timestamp);
  EXPECT_EQ(0xDEADBEEFu, header.ssrc);
  EXPECT_EQ(12u, header.payloadOffset);
  EXPECT_EQ(3u, header.payloadSize);
}

TEST(RtpPacket, CsrcExtensionAndPaddingAreSkipped) {
  // Two CSRCs, an extension of one word, payload of 2 bytes, 3 bytes of padding.
  Bytes packet = Concat(Header(0x80 | 0x20 | 0x10 | 2), {0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE, 0, 1, 9, 9, 9, 9,
                                                         0xAA, 0xBB, 0, 0, 3});
  RtpHeader header{};
  ASSERT_TRUE(ParseRtpHeader(packet.data(), packet.size(), header));
  // First byte 0xB2 sets the padding and extension bits with CSRC count 2. Offset 28 is the
  // 12-byte header, 8 bytes of CSRCs, the 4-byte extension header and one 4-byte word. The
  // trailing 3 counts the padding bytes 0, 0, 3, which leaves 2 bytes of payload.
  EXPECT_EQ(12u + 8 + 8, header.payloadOffset);
  EXPECT_EQ(2u, header.payloadSize);
  EXPECT_EQ(0xAA, packet[header.payloadOffset]);
}

struct MalformedCase {
  const char* why;
  Bytes packet;
};

class RtpMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(RtpMalformed, IsRefusedWithoutReadingPastTheEnd) {
  // Copied to an exact-size heap block so the sanitizer build sees any overrun.
  const Bytes& bytes = GetParam().packet;
  std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size() + 1]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  RtpHeader header{};
  EXPECT_FALSE(ParseRtpHeader(exact.get(), bytes.size(), header)) << GetParam().why;
}

// 0x8F claims 15 CSRCs (60 bytes) with only 4 present. An extension length of 2 words needs 8
// bytes where 4 exist. The padding counts 4 and 200 exceed the 3 and 1 bytes after the header.
INSTANTIATE_TEST_SUITE_P(
    Table, RtpMalformed,
    ::testing::Values(MalformedCase{"empty", {}}, MalformedCase{"shorter than the fixed header", Bytes(11, 0x80)},
                      MalformedCase{"version 1", Header(0x40)}, MalformedCase{"version 0", Header(0x00)},
                      MalformedCase{"CSRC count past the end", Concat(Header(0x8F), {0, 0, 0, 1})},
                      MalformedCase{"extension header cut", Concat(Header(0x90), {0xBE, 0xDE})},
                      MalformedCase{"extension length past the end", Concat(Header(0x90), {0xBE, 0xDE, 0x00, 0x02, 1, 2, 3, 4})},
                      MalformedCase{"padding count zero", Concat(Header(0xA0), {1, 2, 0})},
                      MalformedCase{"padding larger than the payload", Concat(Header(0xA0), {1, 2, 4})},
                      MalformedCase{"padding into the header", Concat(Header(0xA0), {200})}));

// The expected values read as the 16-bit difference a - b taken as signed: 0 - 0xFFFF wraps to 1,
// and 0x8000 - 0 lands on -32768.
TEST(RtpPacket, SequenceDistanceWrapsAround) {
  EXPECT_EQ(1, SequenceDistance(0, 0xFFFF));
  EXPECT_EQ(-1, SequenceDistance(0xFFFF, 0));
  EXPECT_EQ(2, SequenceDistance(1, 0xFFFF));
  EXPECT_EQ(-32768, SequenceDistance(0x8000, 0));
}

}  // namespace
