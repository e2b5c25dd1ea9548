/*
 * Checks that MediaSession turns an SDP description into subsessions in media-line order, and that
 * MediaSubsession::initiate either binds an RTP/RTCP socket pair or fails with nothing left bound.
 * Each test builds its own scheduler and debug environment in the fixture, parses a description
 * into the shared session field, and reaches subsessions by position through At. The port tests
 * use UdpEndpoint to hold or probe real UDP ports. They are written to tolerate other tests taking
 * ephemeral ports at the same time.
 */
#include "rtsp/MediaSession.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "RtpLoopback.h"
#include "support/TestSupport.h"
#include "rtsp/BasicTaskScheduler.h"
#include "rtsp/DebugUsageEnvironment.h"
#include "rtsp/RTPSource.h"

namespace {

using rtsp_test::UdpEndpoint;

// The session-level range is open-ended (0-), while the application section's range ends at 30,
// and the test expects playEndTime to report 30.
const char* kThreeMedia =
    "v=0\r\n"
    "s=cam\r\n"
    "a=control:rtsp://192.0.2.1/stream\r\n"
    "a=range:npt=0-\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IA,aM4=\r\n"
    "a=control:track1\r\n"
    "m=audio 0 RTP/AVP 0\r\n"
    "a=control:track2\r\n"
    "m=application 0 RTP/AVP 98\r\n"
    "a=rtpmap:98 X-HREF/90000\r\n"
    "a=range:npt=0-30\r\n"
    "a=control:track3\r\n";

class MediaSessionTest : public ::testing::Test {
 protected:
  MediaSessionTest()
      : scheduler(BasicTaskScheduler::createNew()), env(DebugUsageEnvironment::createNew(*scheduler)) {}
  // Teardown runs in reverse order: the session closes while its environment still exists, and the
  // environment is reclaimed before its scheduler is deleted.
  ~MediaSessionTest() override {
    Medium::close(session);
    env->reclaim();
    delete scheduler;
  }
  // Steps a fresh iterator index+1 times, so At(0) is the first subsession and every call starts
  // again from the beginning.
  MediaSubsession* At(size_t index) {
    MediaSubsessionIterator iterator(*session);
    MediaSubsession* subsession = nullptr;
    for (size_t i = 0; i <= index; ++i) subsession = iterator.next();
    return subsession;
  }

  BasicTaskScheduler* scheduler;
  UsageEnvironment* env;
  MediaSession* session = nullptr;
};

TEST_F(MediaSessionTest, SubsessionsInSdpOrderWithTheirAttributes) {
  session = MediaSession::createNew(*env, kThreeMedia);
  ASSERT_NE(nullptr, session);
  EXPECT_STREQ("rtsp://192.0.2.1/stream", session->controlPath());
  EXPECT_DOUBLE_EQ(30, session->playEndTime());
  MediaSubsessionIterator iterator(*session);
  MediaSubsession* video = iterator.next();
  MediaSubsession* audio = iterator.next();
  MediaSubsession* metadata = iterator.next();
  EXPECT_EQ(nullptr, iterator.next());
  EXPECT_STREQ("H264", video->codecName());
  EXPECT_STREQ("Z0IA,aM4=", video->fmtp_spropparametersets());
  // The fmtp lookup ignores case, and a parameter the line lacks reads as an empty string rather
  // than null.
  EXPECT_STREQ("Z0IA,aM4=", video->attrVal_str("SPROP-PARAMETER-SETS"));
  EXPECT_EQ(1u, video->attrVal_int("packetization-mode"));
  EXPECT_STREQ("", video->attrVal_str("absent"));
  EXPECT_STREQ("track1", video->controlPath());
  EXPECT_STREQ("PCMU", audio->codecName());
  EXPECT_STREQ("X-HREF", metadata->codecName());
  EXPECT_STREQ("application", metadata->mediumName());
  iterator.reset();
  EXPECT_EQ(video, iterator.next());
}

TEST_F(MediaSessionTest, UnusableDescriptionGivesNoSessionAndAReason) {
  // A status line in place of SDP gives no session but leaves a non-empty result message, while a
  // description without any m= line still gives a session, only with no subsessions.
  EXPECT_EQ(nullptr, MediaSession::createNew(*env, "RTSP/1.0 401 Unauthorized\r\n"));
  EXPECT_STRNE("", env->getResultMsg());
  EXPECT_EQ(nullptr, MediaSession::createNew(*env, nullptr));
  session = MediaSession::createNew(*env, "v=0\r\ns=no media\r\n");
  ASSERT_NE(nullptr, session);
  EXPECT_FALSE(session->hasSubsessions());
}

TEST_F(MediaSessionTest, GivenPortsAreBoundForRtpAndTheNextForRtcp) {
  session = MediaSession::createNew(*env, kThreeMedia);
  // Find a free even base with six free ports above it.
  unsigned short base = 0;
  // Each probe binds an ephemeral port and frees it when destroyed. Clearing the low bit gives an
  // even RTP port, and skipping values above 65000 keeps base+5 in range.
  for (int attempt = 0; attempt < 50 && !base; ++attempt) {
    UdpEndpoint probe;
    unsigned short candidate = static_cast<unsigned short>(probe.Port() & ~1u);
    if (candidate < 1024 || candidate > 65000) continue;
    base = candidate;
  }
  ASSERT_NE(0, base);
  for (size_t i = 0; i < 3; ++i) {
    // For base 40000 the pairs are 40000/40001, 40002/40003 and 40004/40005.
    At(i)->setClientPortNum(static_cast<unsigned short>(base + 2 * i));
    ASSERT_TRUE(At(i)->initiate(0, 1)) << env->getResultMsg();
    EXPECT_EQ(base + 2 * i, At(i)->RTPgs()->port());
    EXPECT_EQ(base + 2 * i + 1, At(i)->RTCPgs()->port());
    EXPECT_NE(nullptr, At(i)->rtcpInstance());
    // The channel number is the second initiate argument plus one: 1 gives 2 here, and 4 gives 5
    // in the system-chosen test.
    EXPECT_EQ(2u, At(i)->rtpSource()->ChannelNum());
  }
}

TEST_F(MediaSessionTest, PortOfTheMediaLineIsNotBound) {
  UdpEndpoint holder;  // another session's port, named by the camera's SDP
  std::string sdp = "v=0\r\nm=audio " + std::to_string(holder.Port()) + " RTP/AVP 0\r\n";
  session = MediaSession::createNew(*env, sdp.c_str());
  // The port named on the m= line is not used as the client port: it reads as 0, and initiate
  // binds elsewhere.
  EXPECT_EQ(0, At(0)->clientPortNum());
  ASSERT_TRUE(At(0)->initiate(0, 1)) << env->getResultMsg();
  EXPECT_NE(holder.Port(), At(0)->clientPortNum());
}

TEST_F(MediaSessionTest, SystemChosenPortsAreAnEvenOddPair) {
  session = MediaSession::createNew(*env, kThreeMedia);
  // Without a client port the system picks one, still as an even RTP port with RTCP at the next
  // number.
  ASSERT_TRUE(At(0)->initiate(-1, 4));
  EXPECT_EQ(0, At(0)->clientPortNum() % 2);
  EXPECT_EQ(At(0)->clientPortNum() + 1, At(0)->RTCPgs()->port());
  EXPECT_EQ(5u, At(0)->rtpSource()->ChannelNum());
}

struct PortInUseCase {
  const char* why;
  int heldOffset;  // 0: the RTP port is taken, 1: the RTCP port
};

class PortInUse : public MediaSessionTest, public ::testing::WithParamInterface<PortInUseCase> {};

bool IsUdpPortFree(unsigned short port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  close(fd);
  return free;
}

// A port held by the test whose neighbour (the other port of the pair) was
// free a moment ago: tests running beside this one take ephemeral ports too.
std::unique_ptr<UdpEndpoint> HoldPortBesideAFreeOne(int neighbour) {
  // Each try holds a fresh ephemeral port and keeps it only if holder+neighbour could be bound at
  // that moment. After 100 misses nullptr is returned and the test stops at its assertion.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto holder = std::make_unique<UdpEndpoint>();
    if (IsUdpPortFree(static_cast<unsigned short>(holder->Port() + neighbour))) return holder;
  }
  return nullptr;
}

TEST_P(PortInUse, InitiateFailsAndLeavesNothingBound) {
  session = MediaSession::createNew(*env, kThreeMedia);
  // heldOffset 0 holds the RTP port and needs the port above it free. heldOffset 1 holds the RTCP
  // port, so the RTP port given is one below it; for example, holder 40001 gives port 40000.
  std::unique_ptr<UdpEndpoint> holder = HoldPortBesideAFreeOne(GetParam().heldOffset ? -1 : 1);
  ASSERT_NE(nullptr, holder);
  unsigned short port = static_cast<unsigned short>(holder->Port() - GetParam().heldOffset);
  At(0)->setClientPortNum(port);
  EXPECT_FALSE(At(0)->initiate(0, 1)) << GetParam().why;
  // After the failed bind the client port is back to 0, no read source or RTP socket remains, and
  // the result message mentions bind.
  EXPECT_EQ(0, At(0)->clientPortNum());
  EXPECT_EQ(nullptr, At(0)->readSource());
  EXPECT_EQ(nullptr, At(0)->RTPgs());
  EXPECT_NE(nullptr, strstr(env->getResultMsg(), "bind"));
  // The other port of the pair was released again.
  UdpEndpoint other("127.0.0.1", static_cast<unsigned short>(GetParam().heldOffset ? port : port + 1));
  EXPECT_NE(0, other.Port());
}

INSTANTIATE_TEST_SUITE_P(Table, PortInUse,
                         ::testing::Values(PortInUseCase{"RTP port held", 0}, PortInUseCase{"RTCP port held", 1}));

// Initiating with -1 refuses the X-HREF subsession and leaves its port at 0; with 0 the same
// subsession is accepted.
TEST_F(MediaSessionTest, UnknownFormatNeedsTheSpecialOffset) {
  session = MediaSession::createNew(*env, kThreeMedia);
  EXPECT_FALSE(At(2)->initiate(-1, 1));
  EXPECT_EQ(0, At(2)->clientPortNum());
  EXPECT_TRUE(At(2)->initiate(0, 1));
  EXPECT_NE(nullptr, At(2)->readSource());
}

// A section whose transport is not RTP ("udp", RTP over TCP alone) binds
// nothing and is refused with a reason; the RTP section beside it is not.
TEST_F(MediaSessionTest, OnlyRTPStreamsAreInitiated) {
  session = MediaSession::createNew(*env,
                                    "v=0\r\nm=application 9 udp 107\r\nm=application 0 TCP/RTP/AVP 107\r\n"
                                    "a=rtpmap:107 X-HREF/90000\r\nm=application 0 RTP/AVP 107\r\n"
                                    "a=rtpmap:107 X-HREF/90000\r\n");
  ASSERT_NE(nullptr, session);
  for (size_t index : {0u, 1u}) {
    SCOPED_TRACE(index);
    // Cleared first, so the message checked below comes from this call alone.
    env->setResultMsg("");
    EXPECT_FALSE(At(index)->initiate(0, 1));
    EXPECT_STREQ("Only RTP streams can be received", env->getResultMsg());
    EXPECT_EQ(0, At(index)->clientPortNum());
    EXPECT_EQ(nullptr, At(index)->RTPgs());
    EXPECT_EQ(nullptr, At(index)->RTCPgs());
    EXPECT_EQ(nullptr, At(index)->readSource());
  }
  EXPECT_TRUE(At(2)->initiate(0, 1));
  EXPECT_NE(nullptr, At(2)->readSource());
}

TEST_F(MediaSessionTest, SendonlySubsessionFailsWithoutSinkAndKeepsTheResultMessage) {
  session = MediaSession::createNew(*env,
                                    "v=0\r\nm=audio 0 RTP/AVP 0\r\na=sendonly\r\nm=audio 0 RTP/AVP 8\r\n"
                                    "a=sendonly\r\na=recvonly\r\n");
  // In the second section the later recvonly line overrides its sendonly, so its flag is 0 and it
  // initiates.
  EXPECT_EQ(1, At(0)->getFlag());
  EXPECT_EQ(0, At(1)->getFlag());
  // A known message set beforehand shows that the sendonly refusal leaves the result message alone
  // and reports on standard error instead.
  env->setResultMsg("earlier");
  // Standard error carries the one diagnostic line.
  quorl_test::StdoutCapture capture(2);
  Boolean initiated = At(0)->initiate(0, 1);
  EXPECT_EQ("MediaSubsession::initiate() FLAG_SENDONLY\n", capture.Finish());
  EXPECT_FALSE(initiated);
  EXPECT_STREQ("earlier", env->getResultMsg());
  EXPECT_EQ(0, At(0)->clientPortNum());
  EXPECT_TRUE(At(1)->initiate(0, 1));
}

TEST_F(MediaSessionTest, DirectionLineAppliedThroughTheSubsession) {
  session = MediaSession::createNew(*env, kThreeMedia);
  MediaSubsession* video = At(0);
  EXPECT_EQ(0, video->getFlag());
  // sendrecv and null return false and leave the flag unchanged, while sendonly and recvonly
  // return true and set it to 1 and 0.
  EXPECT_TRUE(video->parseSDPAttribute_flag("a=sendonly"));
  EXPECT_EQ(1, video->getFlag());
  EXPECT_FALSE(video->parseSDPAttribute_flag("a=sendrecv"));
  EXPECT_FALSE(video->parseSDPAttribute_flag(nullptr));
  EXPECT_EQ(1, video->getFlag());
  EXPECT_TRUE(video->parseSDPAttribute_flag("a=recvonly"));
  EXPECT_EQ(0, video->getFlag());
}

TEST_F(MediaSessionTest, ConfigurationFallsBackToTheLongName) {
  session = MediaSession::createNew(*env,
                                    "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\n"
                                    "a=fmtp:96 profile-level-id=1;configuration=000001B0F5\r\n");
  // With no config parameter on the fmtp line, fmtp_config returns the value of configuration.
  EXPECT_STREQ("000001B0F5", At(0)->fmtp_config());
}

}  // namespace
