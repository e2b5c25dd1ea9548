/*
 * Checks the MemorySink family, which takes frames from a FramedSource and passes each to a C
 * callback along with a media code, an index, a millisecond time and a frame tag. ScriptedSource
 * does nothing when a frame is requested and delivers only when the test calls Push, so each
 * delivery and the sink's next request happen inside Push. The H.264 and H.265 sink tests list the
 * byte strings the callback receives, showing when a start code or the SetSPSPPS copy goes in
 * front of a frame. The last test checks the debug environment's output and result messages.
 */
#include "rtsp/MemorySink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "rtsp/BasicTaskScheduler.h"
#include "rtsp/DebugUsageEnvironment.h"
#include "rtsp/VideoMemorySinks.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Hands out frames that the test pushes, into whatever buffer the sink gave.
class ScriptedSource : public FramedSource {
 public:
  explicit ScriptedSource(UsageEnvironment& env) : FramedSource(env) {}
  // Behaves as a real source does on delivery: it copies at most fMaxSize bytes into the
  // requester's buffer, records the rest as truncated, and afterGetting runs the requester's
  // handler before Push returns. The assertion catches a sink that did not ask for the next frame.
  void Push(const Bytes& frame, struct timeval time, unsigned short tag) {
    ASSERT_TRUE(isCurrentlyAwaitingData());
    unsigned copied = frame.size() < fMaxSize ? static_cast<unsigned>(frame.size()) : fMaxSize;
    if (copied) memcpy(fTo, frame.data(), copied);
    fFrameSize = copied;
    fNumTruncatedBytes = static_cast<unsigned>(frame.size()) - copied;
    fPresentationTime = time;
    fFrameTag = tag;
    afterGetting(this);
  }
  void Close() { handleClosure(); }

 protected:
  void doGetNextFrame() override {}
};

struct Call {
  Bytes data;
  unsigned mediaType, index, timeMs;
  unsigned short tag;
};

// The context is the fixture's calls vector, and the bytes are copied out at the moment of the
// call.
void Record(void* context, unsigned char* data, unsigned size, unsigned mediaType, unsigned index,
            unsigned timeMs, unsigned short tag) {
  static_cast<std::vector<Call>*>(context)->push_back(Call{Bytes(data, data + size), mediaType, index, timeMs, tag});
}

class MemorySinkTest : public ::testing::Test {
 protected:
  MemorySinkTest()
      : scheduler(BasicTaskScheduler::createNew()),
        env(DebugUsageEnvironment::createNew(*scheduler)),
        source(new ScriptedSource(*env)) {}
  ~MemorySinkTest() override {
    Medium::close(source);
    env->reclaim();
    delete scheduler;
  }
  // The defaults, index 2 and code 98, reach the callback as its index and mediaType.
  template <typename Sink>
  Sink* Start(Sink* sink, unsigned long index = 2, unsigned long code = 98) {
    sink->SetCallBack(&calls, Record, index, code);
    EXPECT_TRUE(sink->startPlaying(*source, nullptr, nullptr));
    return sink;
  }

  BasicTaskScheduler* scheduler;
  UsageEnvironment* env;
  ScriptedSource* source;
  std::vector<Call> calls;
  // 123456 microseconds truncate to 123 ms, so the callback's time is 1,700,000,000,123 ms reduced
  // to 32 bits.
  struct timeval time = {1700000000, 123456};
};

TEST_F(MemorySinkTest, FrameReachesTheCallbackWithCodeIndexAndMillisecondTime) {
  MemorySink* sink = Start(MemorySink::createNew(*env));
  source->Push(Bytes(10, 0x42), time, 7);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(Bytes(10, 0x42), calls[0].data);
  EXPECT_EQ(98u, calls[0].mediaType);
  EXPECT_EQ(2u, calls[0].index);
  EXPECT_EQ(3487918203u, calls[0].timeMs);  // 1,700,000,000,123 mod 2^32
  EXPECT_EQ(7, calls[0].tag);
  EXPECT_TRUE(source->isCurrentlyAwaitingData());  // the next frame is already asked for
  Medium::close(sink);
}

TEST_F(MemorySinkTest, FrameTagsPassThroughTheWrap) {
  MemorySink* sink = Start(MemorySink::createNew(*env));
  for (unsigned short tag : {0xFFFE, 0xFFFF, 0x0000}) source->Push(Bytes{1}, time, tag);
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ(0xFFFE, calls[0].tag);
  EXPECT_EQ(0xFFFF, calls[1].tag);
  EXPECT_EQ(0x0000, calls[2].tag);
  Medium::close(sink);
}

TEST_F(MemorySinkTest, OversizedFrameIsCutToTheBufferAndCounted) {
  MemorySink* sink = Start(MemorySink::createNew(*env));
  // The frame is 100 bytes longer than the buffer: the callback gets exactly kBufferSize bytes,
  // and the sink counts one truncated frame and 100 lost bytes.
  source->Push(Bytes(MemorySink::kBufferSize + 100, 1), time, 0);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(MemorySink::kBufferSize, calls[0].data.size());
  EXPECT_EQ(1u, sink->truncatedFrames());
  EXPECT_EQ(100u, sink->truncatedBytes());
  Medium::close(sink);
}

TEST_F(MemorySinkTest, WithoutCallbackFramesAreDroppedAndReadingGoesOn) {
  MemorySink* sink = MemorySink::createNew(*env);
  ASSERT_TRUE(sink->startPlaying(*source, nullptr, nullptr));
  source->Push(Bytes{1, 2}, time, 0);
  EXPECT_TRUE(source->isCurrentlyAwaitingData());
  // Without SetCallBack, frames and addData input are dropped, null with length 0 included, and
  // the sink still asks for the next frame.
  sink->addData(nullptr, 0, time, 0);
  Medium::close(sink);
}

TEST_F(MemorySinkTest, AddDataDeliversWithoutAskingForAFrame) {
  MemorySink* sink = MemorySink::createNew(*env);
  sink->SetCallBack(&calls, Record, 0, 1);
  unsigned char config[] = {0, 0, 1, 0xB0, 0xF5};
  // addData hands bytes straight to the callback without requesting a frame, so the source stays
  // idle.
  sink->addData(config, sizeof config, time, 0);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(Bytes(config, config + 5), calls[0].data);
  EXPECT_FALSE(source->isCurrentlyAwaitingData());
  Medium::close(sink);
}

void NoteClosed(void* flag) { *static_cast<bool*>(flag) = true; }

TEST_F(MemorySinkTest, SourceClosureStopsTheSinkAndRunsTheAfterPlayingFunction) {
  MemorySink* sink = MemorySink::createNew(*env);
  bool closed = false;
  ASSERT_TRUE(sink->startPlaying(*source, NoteClosed, &closed));
  // handleClosure makes the sink let go of its source and call the function given to startPlaying
  // with its client data.
  source->Close();
  EXPECT_TRUE(closed);
  EXPECT_EQ(nullptr, sink->source());
  Medium::close(sink);
}

struct Request {
  int frames = 0;
  unsigned short tag = 0;
};
void CountFrame(void* request, unsigned, unsigned, struct timeval, unsigned, unsigned short tag) {
  auto* r = static_cast<Request*>(request);
  ++r->frames;
  r->tag = tag;
}

TEST_F(MemorySinkTest, SecondRequestWhileOneIsPendingReplacesIt) {
  unsigned char first[8], second[8] = {0};
  Request one, two;
  source->getNextFrame(first, sizeof first, CountFrame, &one, nullptr, nullptr);
  // No sink takes part here: the second request replaces the first one's buffer and handler, so
  // only two's counter and buffer see the pushed byte.
  source->getNextFrame(second, sizeof second, CountFrame, &two, nullptr, nullptr);
  source->Push(Bytes{0x5A}, time, 0xFFFF);
  EXPECT_EQ(0, one.frames);
  EXPECT_EQ(1, two.frames);
  EXPECT_EQ(0xFFFF, two.tag);
  EXPECT_EQ(0x5A, second[0]);
}

Bytes StartCode() { return Bytes{0, 0, 0, 1}; }

// The calls an H.264 sink makes for a run of frames, as byte strings.
std::vector<Bytes> Delivered(const std::vector<Call>& calls) {
  std::vector<Bytes> out;
  for (const Call& call : calls) {
    EXPECT_EQ(0, call.tag);  // the video sinks deliver tag 0 throughout
    out.push_back(call.data);
  }
  return out;
}

// A start-coded parameter-set pair for SetSPSPPS; the IDR tests expect it back as a single
// callback ahead of the frame.
const Bytes kSpsPps = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE};

TEST_F(MemorySinkTest, H264IdrWithoutInBandSpsGetsTheSdpParameterSetsEveryTime) {
  H264VideoMemorySink* sink = Start(H264VideoMemorySink::createNew(*env), 0, 0);
  Bytes spsPps = kSpsPps;
  sink->SetSPSPPS(spsPps.data(), static_cast<int>(spsPps.size()));
  spsPps[4] = 0;  // the sink keeps its own copy
  Bytes idr = {0x65, 0x88, 0x84};
  source->Push(idr, time, 9);
  source->Push(idr, time, 10);
  // Each IDR takes three callbacks: the stored sets, a four-byte start code, then the frame
  // itself.
  EXPECT_EQ((std::vector<Bytes>{kSpsPps, StartCode(), idr, kSpsPps, StartCode(), idr}), Delivered(calls));
  Medium::close(sink);
}

TEST_F(MemorySinkTest, H264InBandSpsSuppressesTheSdpCopyForTheNextIdr) {
  H264VideoMemorySink* sink = Start(H264VideoMemorySink::createNew(*env), 0, 0);
  sink->SetSPSPPS(const_cast<unsigned char*>(kSpsPps.data()), static_cast<int>(kSpsPps.size()));
  Bytes sps = {0x67, 0x42, 0x00}, idr = {0x65, 1};
  source->Push(sps, time, 1);
  // An SPS seen in band lets the next IDR go out without the SDP copy.
  source->Push(idr, time, 2);
  EXPECT_EQ((std::vector<Bytes>{StartCode(), sps, StartCode(), idr}), Delivered(calls));
  Medium::close(sink);
}

// Cameras often send SPS and PPS in band only at the stream's start: every
// later IDR still needs the SDP's sets in front, or a decoder joining there
// cannot start.
TEST_F(MemorySinkTest, H264InBandSetsOnceThenEachLaterIdrGetsTheSdpCopy) {
  H264VideoMemorySink* sink = Start(H264VideoMemorySink::createNew(*env), 0, 0);
  sink->SetSPSPPS(const_cast<unsigned char*>(kSpsPps.data()), static_cast<int>(kSpsPps.size()));
  Bytes sps = {0x67, 0x42, 0x00}, pps = {0x68, 0xCE}, idr = {0x65, 1}, slice = {0x41, 2};
  // Only the first IDR after the in-band sets goes without the copy; the slice between does not
  // matter, and each later IDR gets the copy again.
  for (const Bytes& frame : {sps, pps, idr, slice, idr, idr}) source->Push(frame, time, 0);
  EXPECT_EQ((std::vector<Bytes>{StartCode(), sps, StartCode(), pps, StartCode(), idr, StartCode(), slice, kSpsPps,
                                StartCode(), idr, kSpsPps, StartCode(), idr}),
            Delivered(calls));
  Medium::close(sink);
}

// One row of the table: a frame pushed after SetSPSPPS, and the exact callbacks it must produce,
// in order.
struct H264Case {
  const char* why;
  Bytes frame;
  std::vector<Bytes> calls;
};

class H264SinkFrames : public MemorySinkTest, public ::testing::WithParamInterface<H264Case> {};

TEST_P(H264SinkFrames, SingleFrameAfterParameterSetsFromTheSdp) {
  H264VideoMemorySink* sink = Start(H264VideoMemorySink::createNew(*env), 0, 0);
  sink->SetSPSPPS(const_cast<unsigned char*>(kSpsPps.data()), static_cast<int>(kSpsPps.size()));
  source->Push(GetParam().frame, time, 5);
  EXPECT_EQ(GetParam().calls, Delivered(calls)) << GetParam().why;
  Medium::close(sink);
}

// Per the rows, headers 0x65 and 0x25 get the copy and 0x45 and 0x41 do not. A frame already
// starting with 00 00 00 01 passes as one call, and an empty frame still gets a start code
// followed by an empty call.
INSTANTIATE_TEST_SUITE_P(
    Table, H264SinkFrames,
    ::testing::Values(H264Case{"IDR with nal_ref_idc 2 is not recognised", {0x45, 1}, {StartCode(), {0x45, 1}}},
                      H264Case{"IDR with nal_ref_idc 1", {0x25, 1}, {kSpsPps, StartCode(), {0x25, 1}}},
                      H264Case{"non-IDR slice", {0x41, 1}, {StartCode(), {0x41, 1}}},
                      H264Case{"frame that has its start code", {0, 0, 0, 1, 0x65}, {{0, 0, 0, 1, 0x65}}},
                      H264Case{"empty frame", {}, {StartCode(), {}}}));

TEST_F(MemorySinkTest, H264WithoutParameterSetsOrWithLengthZeroSendsNoCopy) {
  H264VideoMemorySink* sink = Start(H264VideoMemorySink::createNew(*env), 0, 0);
  sink->SetSPSPPS(const_cast<unsigned char*>(kSpsPps.data()), static_cast<int>(kSpsPps.size()));
  // A length of 0 replaces the sets stored just before, so no copy precedes the IDR.
  sink->SetSPSPPS(const_cast<unsigned char*>(kSpsPps.data()), 0);
  source->Push({0x65, 1}, time, 0);
  EXPECT_EQ((std::vector<Bytes>{StartCode(), {0x65, 1}}), Delivered(calls));
  Medium::close(sink);
}

TEST_F(MemorySinkTest, H265AddsAStartCodeOnlyWhereMissing) {
  // The H.265 sink is checked for start codes only: no SetSPSPPS copy appears before either frame,
  // and code 12 arrives as mediaType.
  H265VideoMemorySink* sink = Start(H265VideoMemorySink::createNew(*env), 0, 12);
  sink->SetSPSPPS(const_cast<unsigned char*>(kSpsPps.data()), static_cast<int>(kSpsPps.size()));
  Bytes withCode = {0, 0, 0, 1, 0x26, 0x01}, without = {0x26, 0x01, 0xAF};
  source->Push(withCode, time, 3);
  source->Push(without, time, 4);
  EXPECT_EQ((std::vector<Bytes>{withCode, StartCode(), without}), Delivered(calls));
  EXPECT_EQ(12u, calls[0].mediaType);
  Medium::close(sink);
}

TEST_F(MemorySinkTest, SilentEnvironmentReturnsItselfAndKeepsResultMessages) {
  // Captures fd 2 around the stream operators and reportBackgroundError. The debug environment
  // writes nothing there, and operator<< returns the same environment for chaining.
  quorl_test::StdoutCapture capture(2);
  UsageEnvironment& same = *env << "text" << 1 << 2u << 3.0 << static_cast<void*>(nullptr);
  env->reportBackgroundError();
  EXPECT_EQ("", capture.Finish());
  EXPECT_EQ(env, &same);
  // setResultMsg joins its two arguments, setResultErrMsg keeps the prefix and adds text after it,
  // and a 5000-byte message is stored shortened.
  env->setResultMsg("first ", "second");
  EXPECT_STREQ("first second", env->getResultMsg());
  env->setResultErrMsg("bind: ", 98);
  EXPECT_EQ(0, strncmp("bind: ", env->getResultMsg(), 6));
  EXPECT_GT(strlen(env->getResultMsg()), 6u);
  env->setResultMsg(std::string(5000, 'x').c_str());
  EXPECT_LT(strlen(env->getResultMsg()), 5000u);
}

}  // namespace
