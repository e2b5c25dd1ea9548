/*
 * Tests the metadata side of VideoIQClient. Frames handed to the static RTSPCallback become
 * overlay objects, plus one "VideoMeta" ExternalAlarm request for rule 7 to the fixture's
 * recorder. VideoIQFrames writes a 704x576 resolution to the channel, detects it, and leaves one
 * old overlay object, so each frame can be seen to replace the overlay. VideoIQScale checks where
 * the overlay scale comes from. VideoIQRtsp runs the client's RTSP thread against a scripted
 * FakeRtspServer or a GStreamer server, with the camera address, RTSP port and URL read from
 * channel settings. An unreachable HTTP port ends the notification listener at once, leaving only
 * the RTSP thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/FastRequest.h"
#include "ExternalAnalytics/VideoIQClient.h"
#include "FailingObjectLock.h"
#include "VideoIQTestSupport.h"
#include "peers/FakeRtspServer.h"
#include "peers/GstRtspServer.h"
#include "support/HangGuard.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

// The media type the tests pass for an object frame; the SDP below maps payload type 98 as well,
// and 107 is used as a media type that must be ignored.
const unsigned kMetadata = 98;

// The five 16-bit fields of an object, in the order they are written into its 20 bytes.
struct Object {
  int16_t objectClass, top, left, bottom, right;
};

// Little-endian, low byte first: -5 is written as 0xFB, 0xFF.
void PutInt16(std::string& bytes, size_t at, int16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// A frame as the camera sends it: a header whose byte 15 is the count, then
// 20 bytes per object; the bytes the client must not read are filled with 0x5A.
std::string Frame(int8_t count, const std::vector<Object>& objects) {
  // Each object starts at 24 + 20 * i, and its fields sit at offsets 4 to 12 of it. Two objects
  // make a 64-byte frame, and all bytes not written keep the 0x5A fill.
  std::string bytes(24 + 20 * objects.size(), '\x5A');
  bytes[15] = static_cast<char>(count);
  for (size_t i = 0; i < objects.size(); ++i) {
    size_t at = 24 + 20 * i;
    PutInt16(bytes, at + 4, objects[i].objectClass);
    PutInt16(bytes, at + 6, objects[i].top);
    PutInt16(bytes, at + 8, objects[i].left);
    PutInt16(bytes, at + 10, objects[i].bottom);
    PutInt16(bytes, at + 12, objects[i].right);
  }
  return bytes;
}

// Hands the frame over in a heap block of exactly its size, so that the
// sanitizer build catches any read beyond it.
void Deliver(VideoIQClient& client, const std::string& frame, unsigned mediaType = kMetadata) {
  // An empty frame is passed as a null pointer with size 0 rather than as a pointer to a
  // zero-length block.
  std::unique_ptr<unsigned char[]> data(new unsigned char[frame.size()]);
  std::copy(frame.begin(), frame.end(), data.get());
  VideoIQClient::RTSPCallback(&client, frame.empty() ? nullptr : data.get(), static_cast<unsigned>(frame.size()),
                              mediaType, 0, 0, 0);
}

class VideoIQFrames : public ::testing::Test {
 protected:
  // The width and height are written before DetectResolution, which reads them into the overlay
  // scale, 704x576.
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    env = std::make_unique<VideoIQFixture>();
    WriteChannelNumber(env->camera, "liveVideoWidth", 704);
    WriteChannelNumber(env->camera, "liveVideoHeight", 576);
    client = std::make_unique<TestVideoIQClient>();
    client->QuorlCameraNumber(env->camera);
    client->AddRuleMapping(7, "Zone A", 0);
    client->DetectResolution();
    // An overlay left from an earlier frame.
    client->LockAnalyticsObjects();
    client->AddAnalyticsObject(new AnalyticsObject(RECT{1, 2, 3, 4}, 10, 10, 0));
    client->UnlockAnalyticsObjects();
  }
  void TearDown() override { client.reset(); }

  // "class:left,top,right,bottom scale #colour" of each overlay object.
  std::vector<std::string> Objects() {
    std::vector<std::string> seen;
    // The lock is held while the array is read and released before returning.
    CPtrArrayOf<AnalyticsObject>* objects = client->LockAnalyticsObjects();
    for (int i = 0; i < objects->GetSize(); ++i) {
      const AnalyticsObject& o = *objects->GetAt(i);
      char text[96];
      snprintf(text, sizeof text, "%d,%d,%d,%d %dx%d #%06X", o.Rect().left, o.Rect().top, o.Rect().right,
               o.Rect().bottom, o.ScaleWidth(), o.ScaleHeight(), o.Colour());
      seen.push_back(text);
    }
    client->UnlockAnalyticsObjects();
    return seen;
  }

 public:
  // "class:top,left,bottom,right scale" of each row of the request.
  static std::vector<std::string> Rows(const FakeRecorder::Request& request) {
    std::vector<std::string> rows;
    for (const auto& row : request.rows) {
      auto field = [&row](const char* name) {
        auto it = row.find(name);
        return it == row.end() ? std::string() : it->second;
      };
      // Rows without an ObjectClass field are skipped, so only object rows are compared.
      if (field("ObjectClass").empty()) continue;
      rows.push_back(field("ObjectClass") + ":" + field("Top") + "," + field("Left") + "," + field("Bottom") + "," +
                     field("Right") + " " + field("ScaleWidth") + "x" + field("ScaleHeight"));
    }
    return rows;
  }

 protected:
  std::unique_ptr<VideoIQFixture> env;
  std::unique_ptr<VideoIQClient> client;
};

struct FrameCase {
  const char* what;
  std::string frame;
  std::vector<std::string> rows;     // of the "VideoMeta" request
  std::vector<std::string> objects;  // left in the overlay
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.what; }

std::string Truncated(std::string frame, size_t size) { return frame.substr(0, size); }

// "a count beyond the frame" claims 3 objects but is cut to 24 + 20 + 19 = 63 bytes, so only the
// first object is whole. Frames of 20 and 15 bytes end before the 24-byte header is complete; at
// 15 bytes even the count byte is missing.
const FrameCase kFrames[] = {
    {"no objects clears the overlay", Frame(0, {}), {}, {}},
    {"two objects in order, each class its colour",
     Frame(2, {{3, 10, 20, 110, 220}, {7, -5, 0, 576, 704}}),
     {"3:10,20,110,220 704x576", "7:-5,0,576,704 704x576"},
     {"20,10,220,110 704x576 #00C8C8", "0,-5,704,576 704x576 #00FE00"}},
    {"the class colours",
     Frame(6, {{0, 1, 1, 2, 2}, {1, 1, 1, 2, 2}, {2, 1, 1, 2, 2}, {4, 1, 1, 2, 2}, {5, 1, 1, 2, 2}, {-1, 1, 1, 2, 2}}),
     {"0:1,1,2,2 704x576", "1:1,1,2,2 704x576", "2:1,1,2,2 704x576", "4:1,1,2,2 704x576", "5:1,1,2,2 704x576",
      "-1:1,1,2,2 704x576"},
     {"1,1,2,2 704x576 #FEFE00", "1,1,2,2 704x576 #0000FE", "1,1,2,2 704x576 #FE0000", "1,1,2,2 704x576 #FE0000",
      "1,1,2,2 704x576 #00FE00", "1,1,2,2 704x576 #00FE00"}},
    {"a negative count has no objects", Frame(-1, {{3, 10, 20, 110, 220}}), {}, {}},
    {"a count beyond the frame reads the objects that fit",
     Truncated(Frame(3, {{1, 1, 2, 3, 4}, {2, 5, 6, 7, 8}}), 24 + 20 + 19),
     {"1:1,2,3,4 704x576"},
     {"2,1,4,3 704x576 #0000FE"}},
    {"a frame that ends inside its header", Truncated(Frame(2, {{1, 1, 2, 3, 4}}), 20), {}, {}},
    {"a frame too short for its count", Truncated(Frame(2, {}), 15), {}, {}},
    {"an empty frame", std::string(), {}, {}},
};

class VideoIQFrameTable : public VideoIQFrames, public ::testing::WithParamInterface<FrameCase> {};

// Every frame, even an empty or malformed one, gives exactly one request and replaces the old
// overlay object.
TEST_P(VideoIQFrameTable, BecomesOneOverlayRequestAndTheOverlayObjects) {
  const FrameCase& c = GetParam();
  Deliver(*client, c.frame);
  ASSERT_TRUE(env->recorder.WaitForRequests(1));
  std::vector<FakeRecorder::Request> requests = env->recorder.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("VideoMeta", requests[0].Field("Operation"));
  EXPECT_EQ("ExternalAlarm", requests[0].Field("Command"));
  EXPECT_EQ("7", requests[0].Field("RuleID"));
  EXPECT_EQ(c.rows, Rows(requests[0]));
  // With no object rows the request has the same three columns as the overlay clear.
  if (c.rows.empty()) {
    EXPECT_EQ((std::vector<std::string>{"Command", "Operation", "RuleID"}), requests[0].columns)
        << "the same request as the overlay clear";
  }
  EXPECT_EQ(c.objects, Objects());
}

INSTANTIATE_TEST_SUITE_P(Frames, VideoIQFrameTable, ::testing::ValuesIn(kFrames));

// Writes no channel settings: the frame is handed over directly.
TEST(VideoIQObjectLock, AFailureWhileTheObjectsAreReplacedLeavesTheLockFree) {
  FailingObjectLock<TestVideoIQClient> failing;
  failing.Arm();
  EXPECT_THROW(Deliver(failing, Frame(1, {{1, 10, 20, 30, 40}})), std::bad_alloc);
  EXPECT_TRUE(ObjectLockIsFree(failing));
}

// The 107 frame sends nothing. The second frame gives a request to wait for, and the single
// request then shows that the first sent none.
TEST_F(VideoIQFrames, OtherMediaAreIgnored) {
  Deliver(*client, Frame(1, {{1, 1, 2, 3, 4}}), 107);
  Deliver(*client, Frame(0, {}));
  ASSERT_TRUE(env->recorder.WaitForRequests(1));
  EXPECT_EQ(1u, env->recorder.Requests().size()) << "only the metadata frame was sent";
}

// Requests reach the recorder in order, so a recorder that holds only the marker shows that the
// frame sent no request before it.
TEST_F(VideoIQFrames, DiagnosticModeReplacesTheObjectsButSendsNothing) {
  client->DiagnosticMode(1);
  Deliver(*client, Frame(1, {{3, 10, 20, 110, 220}}));
  EXPECT_EQ((std::vector<std::string>{"20,10,220,110 704x576 #00C8C8"}), Objects());
  // A request that did go out would be in the recorder before this one.
  CFastRequest marker;
  marker.ServerCommand(133);
  marker.AddParam("Operation", "Marker");
  ASSERT_NE(0, client->SendRequestToQuorl(marker));
  ASSERT_EQ(1u, env->recorder.Requests().size());
  EXPECT_EQ("Marker", env->recorder.Requests()[0].Field("Operation"));
}

// written selects the channel that SetUp wrote; another channel has no resolution written and
// gives 1920x1080. The useUserSettings value does not change the result in these cases.
struct ScaleCase {
  bool written;
  int useUserSettings;
  unsigned long width, height;
};

class VideoIQScale : public VideoIQFrames, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(VideoIQScale, ComesFromTheChannelOfThisMachine) {
  VideoIQClient other;
  int camera = GetParam().written ? env->camera : env->camera + 1;
  other.QuorlCameraNumber(camera);
  other.UseUserSettings(GetParam().useUserSettings);
  // The scale is 0 until DetectResolution runs.
  EXPECT_EQ(0u, other.OverlayScaleWidth()) << "until the RTSP thread starts";
  other.DetectResolution();
  EXPECT_EQ(GetParam().width, other.OverlayScaleWidth());
  EXPECT_EQ(GetParam().height, other.OverlayScaleHeight());
}

INSTANTIATE_TEST_SUITE_P(Channels, VideoIQScale,
                         ::testing::Values(ScaleCase{true, 0, 704, 576}, ScaleCase{true, 1, 704, 576},
                                           ScaleCase{false, 0, 1920, 1080}));

// ---- the RTSP thread ----

const char kSdp[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=VideoIQ\r\nt=0 0\r\na=control:*\r\n"
    "m=application 0 RTP/AVP 98\r\na=rtpmap:98 X-HREF/90000\r\na=control:objects\r\n";

// The notification listener fails at once against an unused port, so only the RTSP thread keeps
// running.
class VideoIQRtsp : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    env = std::make_unique<VideoIQFixture>();
    client = std::make_unique<TestVideoIQClient>();
    client->AddRuleMapping(7, "Zone A", 0);
    // No notification stream: that listener ends at once.
    client->HTTPPort(FakeRecorder::UnusedPort());
  }
  void TearDown() override {
    client.reset();
    server.reset();
  }
  // A channel of the block whose RTP port pair is free; 0 when none is.
  int ChannelWithFreePorts() {
    for (int camera = env->camera; camera < env->camera + 10; ++camera) {
      unsigned short port = static_cast<unsigned short>(10 * camera + 40990);
      if (UdpPeer(port).ok() && UdpPeer(static_cast<unsigned short>(port + 1)).ok()) return camera;
    }
    return 0;
  }
  // The URL's host and port are not used: the DESCRIBE goes to the channel's address and RTSP port
  // with the URL's path.
  void Serve(int camera, FakeRtspServer::Script script) {
    server = std::make_unique<FakeRtspServer>(std::move(script));
    WriteChannelText(camera, "IPCameraAddress", "127.0.0.1");
    WriteChannelNumber(camera, "RtspPort", server->Port());
    WriteChannelText(camera, "IPCameraURL", "rtsp://camera.local:554/objects/live");
    client->QuorlCameraNumber(camera);
  }
  // Keeps the pauses not taken on the listener's stop event, which are the RTSP thread's.
  std::vector<DWORD> RtspPauses() {
    std::vector<DWORD> pauses;
    for (const BackOffPause& pause : BackOffPauses())
      if (pause.stopEvent != client->GetEventListenerStopEvent()) pauses.push_back(pause.ms);
    return pauses;
  }

  std::unique_ptr<VideoIQFixture> env;
  std::unique_ptr<FakeRtspServer> server;
  std::unique_ptr<VideoIQClient> client;
};

// The SETUP must offer the channel's port pair. An RTP packet sent there becomes an overlay scaled
// to 1920, since this channel has no resolution written.
TEST_F(VideoIQRtsp, ObjectFramesOfTheChannelsStreamBecomeOverlaysUntilTheStop) {
  int camera = ChannelWithFreePorts();
  ASSERT_NE(0, camera);
  UdpPortPair serverPorts;
  FakeCamera rtspCamera{kSdp};
  rtspCamera.refuseTCP = true;  // UDP, so that the SETUP names the client ports
  rtspCamera.serverRTPPort = serverPorts.rtp->Port();
  // A copy: the server's thread may still be answering the TEARDOWN when this
  // body has ended, and the fixture's server outlives its locals.
  Serve(camera, [rtspCamera](const FakeRtspServer::Request& r) { return rtspCamera.Answer(r); });
  client->StartEventListener(0, nullptr);
  ASSERT_TRUE(server->WaitForMethod("PLAY", 1));

  std::vector<FakeRtspServer::Request> describes = server->RequestsOf("DESCRIBE");
  EXPECT_EQ("rtsp://127.0.0.1:" + std::to_string(server->Port()) + "/objects/live", describes.at(0).url);
  const int port = 10 * camera + 40990;
  EXPECT_EQ("RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" + std::to_string(port + 1),
            server->RequestsOf("SETUP").back().Header("Transport"));

  serverPorts.rtp->SendTo(static_cast<unsigned short>(port),
                          FakeRtspServer::RtpPacket(98, 1, 0, 9, Frame(1, {{2, 10, 20, 30, 40}})));
  ASSERT_TRUE(env->recorder.WaitForRequests(1));
  std::vector<FakeRecorder::Request> overlays = env->RequestsOf("VideoMeta");
  ASSERT_EQ(1u, overlays.size());
  EXPECT_EQ("2", overlays[0].rows.at(0).at("ObjectClass"));
  EXPECT_EQ("1920", overlays[0].rows.at(0).at("ScaleWidth")) << "the scale's default";

  // A stop sends TEARDOWN and then the overlay clear, and no second DESCRIBE follows.
  client->StopEventListener();
  ASSERT_TRUE(server->WaitForMethod("TEARDOWN", 1));
  ASSERT_TRUE(env->recorder.WaitForRequests(2));
  overlays = env->RequestsOf("VideoMeta");
  ASSERT_EQ(2u, overlays.size());
  EXPECT_EQ((std::vector<std::string>{"Command", "Operation", "RuleID"}), overlays[1].columns)
      << "the overlay is cleared as the thread ends";
  EXPECT_EQ(1u, server->RequestsOf("DESCRIBE").size());
}

// The metadata arrives interleaved over the RTSP connection, as the first logged request's
// RTP/AVP/TCP shows, and the channel URL gives only the path.
TEST_F(VideoIQRtsp, AnRtspServersMetadataStreamReachesTheRecorderOverTheRtspConnection) {
  if (!GstRtspServer::Available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
  int camera = ChannelWithFreePorts();
  ASSERT_NE(0, camera);
  GstRtspServer::Options options;
  options.video = options.audio = false;
  // The server takes one payload a line: this frame holds no line feed.
  options.metaPayloads = {Frame(1, {{2, 100, 200, 300, 400}})};
  GstRtspServer rtsp(options);
  ASSERT_TRUE(rtsp.Started());
  WriteChannelText(camera, "IPCameraAddress", "127.0.0.1");
  WriteChannelNumber(camera, "RtspPort", static_cast<DWORD>(rtsp.Port()));
  WriteChannelText(camera, "IPCameraURL", "/stream");
  client->QuorlCameraNumber(camera);
  client->StartEventListener(0, nullptr);
  // A generous bound: the server's first frames are slow on a loaded machine.
  ASSERT_TRUE(WaitFor([&] { return !env->RequestsOf("VideoMeta").empty(); }, 30000));
  FakeRecorder::Request overlay = env->RequestsOf("VideoMeta")[0];
  EXPECT_EQ((std::vector<std::string>{"2:100,200,300,400 1920x1080"}), VideoIQFrames::Rows(overlay));
  client->StopEventListener();
  ASSERT_TRUE(rtsp.WaitForLog("TEARDOWN", 1, 15000));
  std::vector<std::string> log = rtsp.Log();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(std::string::npos, log[0].find("RTP/AVP/TCP")) << log[0];
}

// Run does not end by itself: the closed connection ends the session, and
// the thread follows with a new one after the first pause (the session played).
TEST_F(VideoIQRtsp, ACameraThatClosesTheConnectionIsFollowedByANewSession) {
  FakeCamera rtspCamera{kSdp};
  Serve(env->camera, [rtspCamera](const FakeRtspServer::Request& r) { return rtspCamera.Answer(r); });
  client->StartEventListener(0, nullptr);
  ASSERT_TRUE(server->WaitForMethod("PLAY", 1));
  server->CloseConnections();
  ASSERT_TRUE(server->WaitForMethod("PLAY", 2));
  EXPECT_EQ(2u, server->RequestsOf("DESCRIBE").size());
  ASSERT_FALSE(RtspPauses().empty());
  EXPECT_EQ(1000u, RtspPauses()[0]);
  client->StopEventListener();
  ASSERT_TRUE(server->WaitForMethod("TEARDOWN", 1));
}

// A client built while no descriptor was free gets its session's stop event
// when it starts: a stop then ends a session that plays, as it does for any
// other client.
TEST_F(VideoIQRtsp, AClientBuiltWithoutDescriptorsEndsItsPlayingSessionOnAStop) {
  SKIP_IF_DESCRIPTORS_CANNOT_RUN_OUT();
  client.reset();
  {
    DescriptorsExhausted exhausted;
    client = std::make_unique<TestVideoIQClient>();
  }
  client->HTTPPort(FakeRecorder::UnusedPort());
  FakeCamera rtspCamera{kSdp};
  Serve(env->camera, [rtspCamera](const FakeRtspServer::Request& r) { return rtspCamera.Answer(r); });
  client->StartEventListener(0, nullptr);
  ASSERT_TRUE(server->WaitForMethod("PLAY", 1));
  HangGuard guard(std::chrono::seconds(10), "a stop of a client built without descriptors");
  client->StopEventListener();
  client.reset();
}

// Each 404 is followed by a doubling pause, from 1000 to 16000. A stop during the fifth pause ends
// the thread with no sixth DESCRIBE, and sends one VideoMeta clear as the thread ends.
TEST_F(VideoIQRtsp, ACameraThatRefusesIsRetriedAfterDoublingPausesUntilAStop) {
  Serve(env->camera, [](const FakeRtspServer::Request& r) { return FakeRtspServer::Reply(r, 404, "Not Found"); });
  // The first four pauses are shortened, the fifth is waited whole.
  WaitPausesWholeFrom(16000);
  client->StartEventListener(0, nullptr);
  ASSERT_TRUE(WaitFor([&] { return RtspPauses().size() == 5; }));
  EXPECT_EQ((std::vector<DWORD>{1000, 2000, 4000, 8000, 16000}), RtspPauses());
  EXPECT_EQ(5u, server->RequestsOf("DESCRIBE").size()) << "one attempt before each pause";
  {
    HangGuard guard(std::chrono::seconds(2), "a stop during the RTSP thread's pause");
    client->StopEventListener();
    client.reset();
  }
  EXPECT_EQ(5u, server->RequestsOf("DESCRIBE").size());
  EXPECT_EQ(1u, env->RequestsOf("VideoMeta").size()) << "the clear as the thread ends";
}

}  // namespace
