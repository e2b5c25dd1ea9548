/*
 * Checks RTCPInstance as it runs inside a receiving subsession: periodic receiver reports to the
 * server, the contents of their report blocks, BYE on close, sender reports that set presentation
 * times, and the handling of BYE, malformed and foreign packets. The fixture starts one subsession
 * whose server RTCP port is the listener endpoint, while the camera endpoint plays the server and
 * sends RTP or RTCP to the subsession's ports. What the subsession sends is parsed with
 * ParseRtcpCompound into a Report visitor. The last tests move RTCP onto an RTSP stream socket as
 * interleaved frames, written either directly or through an InterleavedWriter.
 */
#include "rtsp/RTCPInstance.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include "RtpLoopback.h"
#include "rtsp/RTPSink.h"
#include "rtsp/RTPSource.h"
#include "rtsp/Rtcp.h"
#include "CommonL/SystemSeam.h"
#include "support/TestSupport.h"

namespace {

using rtsp_test::Bytes;
using rtsp_test::RtpPacket;
using rtsp_test::Session;
using rtsp_test::UdpEndpoint;

const char* kSdp = "v=0\r\nm=application 0 RTP/AVP 107\r\na=rtpmap:107 METADATA/90000\r\n";

// Each vector gains one entry per matching item, in the order the parsed compound holds them.
struct Report : RtcpVisitor {
  std::vector<unsigned> blockCounts;
  std::vector<std::string> cnames;
  std::vector<uint32_t> byes;
  void onReceiverReport(uint32_t, unsigned blocks) override { blockCounts.push_back(blocks); }
  void onCname(uint32_t, const char* cname, size_t length) override { cnames.emplace_back(cname, length); }
  void onBye(uint32_t ssrc) override { byes.push_back(ssrc); }
};

// SR of sender `ssrc` stating that RTP timestamp `rtp` is NTP time (seconds, fraction).
Bytes SenderReport(uint32_t ssrc, uint32_t ntpSeconds, uint32_t ntpFraction, uint32_t rtp) {
  // Builds a 28-byte SR with no report blocks: 0x80 is version 2 with a count of 0, 200 is the SR
  // type, and length 6 counts the words after the first. Six big-endian words follow, with packet
  // and octet counts of zero.
  Bytes packet = {0x80, 200, 0, 6};
  for (uint32_t word : {ssrc, ntpSeconds, ntpFraction, rtp, 0u, 0u})
    for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<unsigned char>(word >> shift));
  return packet;
}

class RtcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<Session>(kSdp);
    session->SetServer(0, listener.Port());
    session->StartSink(0);
    subsession = session->Subsession(0);
  }
  // The next compound the listener receives, parsed.
  Report Receive(int timeoutMs = 1000) {
    // A packet that does not parse fails the calling test but still returns whatever the visitor
    // collected.
    Bytes packet = listener.Receive(timeoutMs);
    Report report;
    EXPECT_TRUE(ParseRtcpCompound(packet.data(), packet.size(), report));
    return report;
  }

  UdpEndpoint camera;
  UdpEndpoint listener;  // the server's RTCP port
  std::unique_ptr<Session> session;
  MediaSubsession* subsession = nullptr;
};

TEST_F(RtcpTest, ReceiverReportsReachTheServerOnTheirOwn) {
  // One RTP packet gives the source a sender to report on, so the report carries one block.
  camera.SendTo(subsession->clientPortNum(), RtpPacket(1, 0, false, {1}, 107));
  session->RunUntilFrames(1);
  // The first report is due within half the minimum interval (at most ~3.1 s).
  Bytes packet;
  // Polls in 100 ms steps for up to 50 rounds, about five seconds, taking any waiting packet
  // without blocking.
  for (int i = 0; i < 50 && packet.empty(); ++i) {
    session->RunFor(100);
    packet = listener.Receive(0);
  }
  Report report;
  ASSERT_TRUE(ParseRtcpCompound(packet.data(), packet.size(), report));
  EXPECT_EQ((std::vector<unsigned>{1}), report.blockCounts);
  ASSERT_EQ(1u, report.cnames.size());
  EXPECT_FALSE(report.cnames[0].empty());
  EXPECT_GE(subsession->rtcpInstance()->reportsSent(), 1u);
}

// The session's monotonic clock runs kSpeedUp times as fast as the real one,
// from before the session starts, so that report intervals of seconds pass
// in a fraction of that.
class FastSessionClock : public RtcpTest {
 protected:
  static const int kSpeedUp = 10;

 private:
  // Only CLOCK_MONOTONIC is scaled, and other clocks read the real time. For example, 2 s of real
  // monotonic time reads as 20 s.
  static int Read(clockid_t clock, struct timespec* now) {
    if (clock != CLOCK_MONOTONIC) return clock_gettime(clock, now);
    struct timespec real;
    clock_gettime(CLOCK_MONOTONIC, &real);
    long long ns = (real.tv_sec * 1000000000ll + real.tv_nsec) * kSpeedUp;
    *now = {time_t(ns / 1000000000), long(ns % 1000000000)};
    return 0;
  }
  static SystemSeam Fast() {
    SystemSeam seam = GetSystemSeam();
    seam.clockGetTime = Read;
    return seam;
  }
  // A member is constructed before SetUp runs, so the session is created with the fast clock
  // already in place.
  ScopedSystemSeam m_seam{Fast()};
};

// The session bandwidth (500 kbit/s here) makes the computed interval far
// shorter than the five-second minimum: reports come every few seconds. Read
// as bit/s it would put them tens of seconds apart.
TEST_F(FastSessionClock, ReceiverReportsKeepTheirIntervalAtTheSessionBandwidth) {
  session->RunFor(20000);
  // Drains, without waiting, every report that arrived during the run.
  int reports = 0;
  while (!listener.Receive(0).empty()) ++reports;
  EXPECT_GE(reports, 3) << "in 20 s of the session's clock";
}

struct ReceivedCase {
  const char* name;
  std::vector<uint16_t> seqs;
  size_t frames;          // once this many are out, every packet was read
  Bytes extendedHighest;  // as the block carries them
  Bytes cumulativeLost;
};

// Makes gtest name each row by its name field in output.
void PrintTo(const ReceivedCase& c, std::ostream* out) { *out << c.name; }

class ReportBlock : public RtcpTest, public ::testing::WithParamInterface<ReceivedCase> {};

TEST_P(ReportBlock, DescribesWhatWasReceived) {
  const ReceivedCase& c = GetParam();
  // Every packet uses SSRC 0xCAFE, which the block names as its source at bytes 8 to 11.
  for (uint16_t seq : c.seqs) camera.SendTo(subsession->clientPortNum(), RtpPacket(seq, 0, false, {1}, 107, 0xCAFE));
  session->RunUntilFrames(c.frames);
  ASSERT_EQ(c.frames, session->frames.size());
  subsession->rtcpInstance()->sendReport();
  Bytes packet = listener.Receive(1000);
  // The receiver report is an 8-byte header with the sender SSRC, plus a 24-byte block. In the
  // block, byte 12 is the fraction lost, 13 to 15 the 24-bit cumulative loss, and 16 to 19 the
  // extended highest sequence number.
  ASSERT_GE(packet.size(), 32u);
  EXPECT_EQ(0x81, packet[0]);
  EXPECT_EQ(201, packet[1]);
  EXPECT_EQ((Bytes{0, 0, 0xCA, 0xFE}), Bytes(packet.begin() + 8, packet.begin() + 12));
  EXPECT_EQ(c.extendedHighest, Bytes(packet.begin() + 16, packet.begin() + 20));
  EXPECT_EQ(c.cumulativeLost, Bytes(packet.begin() + 13, packet.begin() + 16));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReportBlock,
    ::testing::Values(ReceivedCase{"one lost", {10, 11, 13}, 3, {0, 0, 0, 13}, {0, 0, 1}},
                      ReceivedCase{"one lost at the wrap", {0xFFFE, 0, 1}, 3, {0, 1, 0, 1}, {0, 0, 1}},
                      ReceivedCase{"a duplicate over the wrap", {0xFFFF, 0, 0xFFFF, 1}, 3, {0, 1, 0, 1}, {0xFF, 0xFF, 0xFF}}));

TEST_F(RtcpTest, ClosingSendsBye) {
  // The SSRC is read before reset destroys the session, whose close sends the BYE to the listener.
  uint32_t ssrc = subsession->rtcpInstance()->SSRC();
  session.reset();
  Report report = Receive();
  EXPECT_EQ((std::vector<uint32_t>{ssrc}), report.byes);
}

TEST_F(RtcpTest, SenderReportSetsThePresentationTime) {
  unsigned short rtcpPort = subsession->RTCPgs()->port();
  // 1,700,000,000.25 s since 1970 at timestamp 900000.
  camera.SendTo(rtcpPort, SenderReport(0x77, 1700000000u + 2208988800u, 0x40000000u, 900000));
  session->RunFor(20);
  // 2208988800 s separates the NTP and Unix epochs, and fraction 0x40000000 is a quarter second.
  // This packet is 90000 ticks of the 90 kHz clock, one second, after the SR's timestamp, so its
  // time is 1,700,000,001,250 ms reduced to 32 bits.
  camera.SendTo(subsession->clientPortNum(), RtpPacket(1, 900000 + 90000, false, {1}, 107, 0x77));
  session->RunUntilFrames(1);
  ASSERT_EQ(1u, session->frames.size());
  EXPECT_EQ(static_cast<unsigned>(1700000001250ull % (1ull << 32)), session->frames[0].timeMs);
  EXPECT_TRUE(subsession->rtpSource()->hasBeenSynchronizedUsingRTCP());
}

struct ByeCount {
  int calls = 0;
};
void OnBye(void* count) { ++static_cast<ByeCount*>(count)->calls; }

TEST_F(RtcpTest, ByeOfTheStreamsSenderReachesTheHandlerOnce) {
  ByeCount count;
  subsession->rtcpInstance()->setByeHandler(OnBye, &count);
  camera.SendTo(subsession->clientPortNum(), RtpPacket(1, 0, false, {1}, 107, 0x99));
  session->RunUntilFrames(1);
  unsigned short rtcpPort = subsession->RTCPgs()->port();
  // Each BYE is 0x81 (version 2, one source), type 203, length 1, then the SSRC. The one naming
  // 0x55 is not the stream's sender 0x99, and the repeated 0x99 does not call the handler a second
  // time.
  camera.SendTo(rtcpPort, Bytes{0x81, 203, 0, 1, 0, 0, 0, 0x55});  // another sender
  camera.SendTo(rtcpPort, Bytes{0x81, 203, 0, 1, 0, 0, 0, 0x99});
  camera.SendTo(rtcpPort, Bytes{0x81, 203, 0, 1, 0, 0, 0, 0x99});
  session->RunFor(50);
  EXPECT_EQ(1, count.calls);
}

TEST_F(RtcpTest, MalformedAndForeignReportsChangeNothing) {
  UdpEndpoint stranger("127.0.0.2");
  unsigned short rtcpPort = subsession->RTCPgs()->port();
  stranger.SendTo(rtcpPort, SenderReport(0x77, 1700000000u + 2208988800u, 0, 0));
  Bytes cut = SenderReport(0x77, 1700000000u + 2208988800u, 0, 0);
  cut.resize(20);
  camera.SendTo(rtcpPort, cut);
  session->RunFor(50);
  EXPECT_FALSE(subsession->rtpSource()->receptionStats().synchronizedByRTCP(0x77));
  EXPECT_EQ(1u, subsession->rtcpInstance()->malformedReports());
  EXPECT_EQ(1u, subsession->RTCPgs()->foreignDrops());
}

// What standard error shows while a report from the camera is handled: a
// malformed packet sent after it marks when the report was read.
std::string StderrWhileHandling(Session& session, RTCPInstance& rtcp, const UdpEndpoint& camera,
                                unsigned short port, const Bytes& report) {
  quorl_test::StdoutCapture capture(2);
  unsigned long malformed = rtcp.malformedReports();
  camera.SendTo(port, report);
  // The one-byte packet is malformed, so a rise in the malformed count shows both packets were
  // handled; the wait gives up after five seconds of real time.
  camera.SendTo(port, Bytes{0x80});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (rtcp.malformedReports() == malformed && std::chrono::steady_clock::now() < deadline)
    session.Scheduler().SingleStep(10000);
  EXPECT_EQ(malformed + 1, rtcp.malformedReports());
  return capture.Finish();
}

// An instance that sends RTP (a back channel's) is told of receiver reports
// that report on nothing; the receivers' instances have no sink and stay quiet.
TEST_F(RtcpTest, AReceiverReportWithoutBlocksIsNotedOnlyWhereRTPIsSent) {
  struct BackChannelSink : RTPSink {
    explicit BackChannelSink(UsageEnvironment& env) : RTPSink(env) {}
    Boolean continuePlaying() override { return False; }
  };
  // 0x80 with length 1 declares no block and ends after the sender SSRC. 0x81 with length 7
  // declares one block, padded with zeros to 32 bytes. emptySR also has no block.
  const Bytes emptyRR = {0x80, 201, 0, 1, 0, 0, 0, 0x42};
  Bytes blockRR = {0x81, 201, 0, 7, 0, 0, 0, 0x42};
  blockRR.resize(32, 0);
  Bytes emptySR = SenderReport(0x42, 1700000000u + 2208988800u, 0, 0);

  Groupsock* socket = Groupsock::createNew(session->Env(), 0);
  ASSERT_NE(nullptr, socket);
  struct in_addr loopback;
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  socket->setPeer(loopback, listener.Port());
  auto* sink = new BackChannelSink(session->Env());
  // Given an RTPSink and its own socket addressed to the listener, this instance stands in for one
  // that sends RTP on a back channel.
  RTCPInstance* sending = RTCPInstance::createNew(session->Env(), socket, 500,
                                                  reinterpret_cast<const unsigned char*>("cam"), sink, nullptr);
  ASSERT_NE(nullptr, sending);
  const std::string noted = "#####@@@@@ Received RTCP RR from 127.0.0.1:" + std::to_string(camera.Port()) +
                            " with no reception reports\n";
  // Both block-less reports produce the note naming the camera's address and port; a report with a
  // block produces nothing.
  EXPECT_EQ(noted, StderrWhileHandling(*session, *sending, camera, socket->port(), emptyRR));
  EXPECT_EQ(noted, StderrWhileHandling(*session, *sending, camera, socket->port(), emptySR));
  EXPECT_EQ("", StderrWhileHandling(*session, *sending, camera, socket->port(), blockRR));

  RTCPInstance& receiving = *subsession->rtcpInstance();
  EXPECT_EQ("", StderrWhileHandling(*session, receiving, camera, subsession->RTCPgs()->port(), emptyRR));
  EXPECT_EQ("", StderrWhileHandling(*session, receiving, camera, subsession->RTCPgs()->port(), blockRR));
  // The stream goes on.
  camera.SendTo(subsession->clientPortNum(), RtpPacket(1, 0, false, {7}, 107));
  session->RunUntilFrames(1);
  EXPECT_EQ(1u, session->frames.size());

  Medium::close(sending);
  Medium::close(sink);
  delete socket;
}

TEST_F(RtcpTest, OverTheRtspConnectionReportsGoOutAsInterleavedFrames) {
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  // Setting the channel id and the stream socket moves this subsession's RTCP onto the socket
  // pair.
  subsession->rtcpChannelId = 3;
  subsession->setStreamSocket(pair[0]);
  subsession->rtcpInstance()->sendReport();
  unsigned char frame[512];
  ssize_t size = recv(pair[1], frame, sizeof frame, MSG_DONTWAIT);
  ASSERT_GT(size, 4);
  // RTSP interleaved framing: '$', the channel id, then a big-endian 16-bit payload length, which
  // must equal the bytes after the 4-byte prefix.
  EXPECT_EQ('$', frame[0]);
  EXPECT_EQ(3, frame[1]);
  EXPECT_EQ(size - 4, frame[2] << 8 | frame[3]);
  Report report;
  EXPECT_TRUE(ParseRtcpCompound(frame + 4, static_cast<size_t>(size - 4), report));
  // And reports from the server arrive through the channel.
  Bytes sr = SenderReport(0x42, 1700000000u + 2208988800u, 0, 0);
  // A frame on the RTCP channel id is handed to the RTCP instance, which then marks SSRC 0x42 as
  // synchronized.
  EXPECT_TRUE(subsession->deliverInterleavedFrame(3, sr.data(), static_cast<unsigned>(sr.size())));
  EXPECT_TRUE(subsession->rtpSource()->receptionStats().synchronizedByRTCP(0x42));
  session.reset();  // the BYE goes out on the connection too
  size = recv(pair[1], frame, sizeof frame, MSG_DONTWAIT);
  EXPECT_GT(size, 4);
  close(pair[0]);
  close(pair[1]);
}

struct RecordingWriter : InterleavedWriter {
  std::vector<std::pair<unsigned char, Bytes>> frames;
  // Keeps the channel and bytes of every frame and reports each write as successful.
  Boolean writeInterleaved(unsigned char channelId, unsigned char const* data, unsigned size) override {
    frames.emplace_back(channelId, Bytes(data, data + size));
    return True;
  }
};

TEST_F(RtcpTest, ReportsGoThroughTheRtspClientsWriterWhenOneIsGiven) {
  int pair[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
  RecordingWriter writer;
  subsession->rtcpChannelId = 9;
  // With a writer given, both frames go through writeInterleaved; recv with MSG_DONTWAIT returning
  // -1 shows the socket pair stayed empty.
  subsession->setStreamSocket(pair[0], &writer);
  subsession->rtcpInstance()->sendReport();
  session.reset();
  ASSERT_EQ(2u, writer.frames.size());  // the report and the closing BYE
  EXPECT_EQ(9, writer.frames[0].first);
  Report bye;
  ASSERT_TRUE(ParseRtcpCompound(writer.frames[1].second.data(), writer.frames[1].second.size(), bye));
  EXPECT_EQ(1u, bye.byes.size());
  unsigned char byte;
  EXPECT_EQ(-1, recv(pair[1], &byte, 1, MSG_DONTWAIT));  // nothing written around the client
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
