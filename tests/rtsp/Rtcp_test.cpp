/*
 * Tests ParseRtcpCompound and BuildRtcpReceiverReport on hand-built RTCP bytes. Seen records each
 * visitor callback, and Parse hands the parser an exact-size copy. A table of one-byte edits to a
 * valid compound checks that each malformed case fails with nothing visited. Build-then-parse
 * checks the writer's layout and its limits.
 */
#include "rtsp/Rtcp.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Records each callback in order; sender and receiver reports both append their block count to
// blockCounts, so one vector shows every report seen.
struct Seen : RtcpVisitor {
  std::vector<RtcpSenderInfo> senderReports;
  std::vector<unsigned> blockCounts;
  std::vector<std::string> cnames;
  std::vector<uint32_t> byes;
  void onSenderReport(const RtcpSenderInfo& info, unsigned blocks) override {
    senderReports.push_back(info);
    blockCounts.push_back(blocks);
  }
  void onReceiverReport(uint32_t, unsigned blocks) override { blockCounts.push_back(blocks); }
  void onCname(uint32_t, const char* cname, size_t length) override { cnames.emplace_back(cname, length); }
  void onBye(uint32_t ssrc) override { byes.push_back(ssrc); }
};

bool Parse(const Bytes& bytes, Seen& seen) {
  std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size() ? bytes.size() : 1]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  return ParseRtcpCompound(exact.get(), bytes.size(), seen);
}

// SR without report blocks, SDES with CNAME "cam", BYE.
const Bytes kCompound = {
    0x80, 200, 0, 6, 0, 0, 0, 7, 0xE9, 0x00, 0x00, 0x10, 0x80, 0, 0, 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 5, 0, 0, 0, 9,
    0x81, 202, 0, 3, 0, 0, 0, 7, 1, 3, 'c', 'a', 'm', 0, 0, 0,
    0x81, 203, 0, 1, 0, 0, 0, 7};

TEST(Rtcp, CompoundOfSenderReportCnameAndBye) {
  Seen seen;
  ASSERT_TRUE(Parse(kCompound, seen));
  ASSERT_EQ(1u, seen.senderReports.size());
  EXPECT_EQ(7u, seen.senderReports[0].ssrc);
  // Bytes 8 to 19 of kCompound are the NTP seconds and fraction, and bytes 20 to 23 (0x03E8) are
  // the RTP timestamp, 1000.
  EXPECT_EQ(0xE9000010u, seen.senderReports[0].ntpSeconds);
  EXPECT_EQ(0x80000000u, seen.senderReports[0].ntpFraction);
  EXPECT_EQ(1000u, seen.senderReports[0].rtpTimestamp);
  EXPECT_EQ((std::vector<unsigned>{0}), seen.blockCounts);
  EXPECT_EQ((std::vector<std::string>{"cam"}), seen.cnames);
  EXPECT_EQ((std::vector<uint32_t>{7}), seen.byes);
}

Bytes With(Bytes bytes, size_t at, unsigned char value) {
  bytes[at] = value;
  return bytes;
}

Bytes Cut(const Bytes& bytes, size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); }

struct MalformedCase {
  const char* why;
  Bytes packet;
};

void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.why; }

class RtcpMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(RtcpMalformed, NothingOfItIsVisited) {
  Seen seen;
  EXPECT_FALSE(Parse(GetParam().packet, seen)) << GetParam().why;
  // The parser must reject the compound before any callback, even when the fault lies in the BYE
  // after a valid SR and SDES.
  EXPECT_TRUE(seen.senderReports.empty() && seen.cnames.empty() && seen.byes.empty() && seen.blockCounts.empty());
}

// Offsets into kCompound: the SR is at 0 (length 6, so 7 words or 28 bytes), the SDES is at 28
// with its CNAME length at 37, and the BYE is at 44 and ends at 51. The value 60 at 3 claims 244
// bytes out of 52. The value 0x82 at 0 asks for two 24-byte report blocks that the SR lacks. The
// value 0xA1 at 44 sets padding on the last packet, which makes byte 51, the SSRC's low byte, its
// padding count; 9 is one more than the BYE's 8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, RtcpMalformed,
    ::testing::Values(MalformedCase{"empty", {}}, MalformedCase{"cut compound", Cut(kCompound, kCompound.size() - 2)},
                      MalformedCase{"version 1 in the last packet", With(kCompound, 44, 0x41)},
                      MalformedCase{"length beyond the data", With(kCompound, 3, 60)},
                      MalformedCase{"report count beyond the packet", With(kCompound, 0, 0x82)},
                      MalformedCase{"SDES item longer than the packet", With(kCompound, 37, 40)},
                      MalformedCase{"SDES chunk count beyond the packet", With(kCompound, 28, 0x83)},
                      MalformedCase{"BYE count beyond the packet", With(kCompound, 44, 0x85)},
                      MalformedCase{"padding on a packet that is not last", With(kCompound, 0, 0xA0)},
                      MalformedCase{"padding count zero", With(With(kCompound, 44, 0xA1), 51, 0)},
                      MalformedCase{"padding count one more than its packet", With(With(kCompound, 44, 0xA1), 51, 9)},
                      MalformedCase{"padding count far beyond its packet", With(With(kCompound, 44, 0xA1), 51, 255)}));

TEST(Rtcp, ReceiverReportWithCnameAndByeReadsBack) {
  RtcpReportBlock block = {0x11223344, 64, -3, 0x00010005, 12, 0xAABBCCDD, 65536};
  unsigned char buffer[200];
  size_t size = BuildRtcpReceiverReport(buffer, sizeof buffer, 0x55, &block, 1, "recorder", true);
  // The RR is 32 bytes (header, reporter SSRC, one 24-byte block). The SDES is 20 (header, SSRC,
  // type, length, 8 name bytes, terminator and padding). The BYE is 8.
  ASSERT_EQ(32u + 20 + 8, size);
  Bytes packet(buffer, buffer + size);
  EXPECT_EQ(201, packet[1]);
  EXPECT_EQ(0x81, packet[0]);
  EXPECT_EQ(64, packet[12]);  // fraction lost
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFD}), Bytes(packet.begin() + 13, packet.begin() + 16));  // -3 in 24 bits
  Seen seen;
  ASSERT_TRUE(Parse(packet, seen));
  EXPECT_EQ((std::vector<unsigned>{1}), seen.blockCounts);
  EXPECT_EQ((std::vector<std::string>{"recorder"}), seen.cnames);
  EXPECT_EQ((std::vector<uint32_t>{0x55}), seen.byes);
}

TEST(Rtcp, ReportThatDoesNotFitIsNotWritten) {
  unsigned char buffer[40];
  EXPECT_EQ(0u, BuildRtcpReceiverReport(buffer, sizeof buffer, 1, nullptr, 0, std::string(300, 'x'), false));
  unsigned char big[400];
  size_t size = BuildRtcpReceiverReport(big, sizeof big, 1, nullptr, 0, std::string(300, 'x'), false);
  Seen seen;
  ASSERT_TRUE(Parse(Bytes(big, big + size), seen));
  // The SDES length field is one byte, so the 300-character name is cut to 255 rather than
  // refused.
  EXPECT_EQ(255u, seen.cnames.at(0).size());
}

}  // namespace
