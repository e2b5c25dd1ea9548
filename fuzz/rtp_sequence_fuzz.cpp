// Sequences of RTP and RTCP packets through one received stream: the
// subsession built from a description, its RTP source with the reordering
// queue, the payload format of its codec, its reception statistics and its
// RTCP instance, on a clock the input moves (so reordering gives up gaps and
// receiver reports go out without waiting).
//
// Input: [codec][clock rate, 2 bytes, 0 for 90000][fmtp line ending in "\n"], then records
// [flags][2-byte little-endian length][packet]. Flags: bit 0 RTCP (else
// RTP); bits 1-3 the clock moves that many 20 ms before the packet; bit 4 the
// reader stops (or starts again) asking for frames after it; bit 5 its next
// frame buffer is 16 bytes. Bit 3 of the codec byte sends the packets as UDP
// datagrams instead of interleaved frames of the RTSP connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/SystemSeam.h"
#include "rtsp/BasicTaskScheduler.h"
#include "rtsp/DebugUsageEnvironment.h"
#include "rtsp/MediaSession.h"
#include "rtsp/RTCPInstance.h"
#include "rtsp/RTPSource.h"
#include "rtsp/Rtcp.h"
#include "support/FuzzSupport.h"

namespace {

const char* const kCodecs[] = {"H264", "H265", "MPEG4-GENERIC", "MP4V-ES", "VND.ONVIF.METADATA", "X-HREF",
                               "PCMU", "JPEG"};
constexpr unsigned kFrameBufferBytes = 256 * 1024;
constexpr unsigned kSmallBufferBytes = 16;

// The clock the whole stream runs on: moved only by the input.
int64_t gClockUs = 1700000000LL * 1000000;
int FakeClock(clockid_t, struct timespec* now) {
  now->tv_sec = static_cast<time_t>(gClockUs / 1000000);
  now->tv_nsec = static_cast<long>(gClockUs % 1000000 * 1000);
  return 0;
}

// Receiver reports the instance sends over the RTSP connection: each must be
// a well-formed compound packet.
class ReportCheck : public InterleavedWriter {
 public:
  Boolean writeInterleaved(unsigned char channelId, unsigned char const* data, unsigned size) override {
    RtcpVisitor visitor;
    if (channelId != 1 || size > 0xFFFF || !ParseRtcpCompound(data, size, visitor)) abort();
    return True;
  }
};

// Reads frames as a sink does, asking for the next one from the callback.
struct Reader {
  static void AfterGetting(void* context, unsigned frameSize, unsigned, struct timeval, unsigned, unsigned short) {
    auto* self = static_cast<Reader*>(context);
    if (frameSize > self->maxSize) abort();
    volatile unsigned sum = 0;
    for (unsigned i = 0; i < frameSize; ++i) sum = sum + self->buffer[i];
    self->Ask();
  }
  static void OnClose(void*) {}
  void Ask() {
    if (!wanting) return;
    maxSize = small ? kSmallBufferBytes : kFrameBufferBytes;
    small = false;
    source->getNextFrame(buffer, maxSize, AfterGetting, this, OnClose, this);
  }
  FramedSource* source = nullptr;
  unsigned char* buffer = nullptr;
  unsigned maxSize = 0;
  bool wanting = true;
  bool small = false;
};

int DatagramSocket() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) abort();
  return fd;
}

void SendDatagram(int fd, unsigned short port, const uint8_t* data, size_t size) {
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorl_fuzz::QuietLog();
  SystemSeam seam = GetSystemSeam();
  seam.clockGetTime = FakeClock;
  GetSystemSeam() = seam;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static unsigned char* buffer = new unsigned char[kFrameBufferBytes];
  static int sender = DatagramSocket();
  static int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const uint8_t mode = data[0];
  unsigned rate = data[1] << 8 | data[2];
  if (rate == 0) rate = 90000;
  size_t at = 3;
  size_t lineEnd = at;
  while (lineEnd < size && lineEnd - at < 512 && data[lineEnd] != '\n' && data[lineEnd] != '\r') ++lineEnd;
  std::string fmtp(reinterpret_cast<const char*>(data + at), lineEnd - at);
  at = lineEnd < size ? lineEnd + 1 : size;
  std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 " +
                    std::string(kCodecs[mode % 8]) + "/" + std::to_string(rate) + "\r\na=fmtp:96 " + fmtp +
                    "\r\na=control:track1\r\n";

  // A signalled stop event keeps every step from sleeping: due tasks run at once.
  HANDLE stop = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  BasicTaskScheduler* scheduler = BasicTaskScheduler::createNew(10000);
  scheduler->SetStopEvent(stop);
  DebugUsageEnvironment* env = DebugUsageEnvironment::createNew(*scheduler);
  ReportCheck reports;
  MediaSession* session = MediaSession::createNew(*env, sdp.c_str());
  MediaSubsession* subsession = session ? MediaSubsessionIterator(*session).next() : nullptr;
  if (subsession && subsession->initiate(0, 1)) {
    const bool overUDP = (mode & 8) != 0;
    struct in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    subsession->serverPortNum = 6970;
    subsession->setDestinations(loopback);
    if (!overUDP) subsession->setStreamSocket(nowhere, &reports);
    Reader reader;
    reader.source = subsession->readSource();
    reader.buffer = buffer;
    reader.Ask();
    while (size - at >= 3) {
      uint8_t flags = data[at];
      size_t length = data[at + 1] | data[at + 2] << 8;
      at += 3;
      if (length > size - at) length = size - at;
      // A copy of exactly the packet's size, so a read past it is caught.
      std::unique_ptr<unsigned char[]> packet(new unsigned char[length ? length : 1]);
      memcpy(packet.get(), data + at, length);
      at += length;
      gClockUs += ((flags >> 1) & 7) * 20000;
      scheduler->SingleStep(0);
      const bool rtcp = flags & 1;
      if (overUDP)
        SendDatagram(sender, static_cast<unsigned short>(subsession->clientPortNum() + (rtcp ? 1 : 0)), packet.get(),
                     length);
      else
        subsession->deliverInterleavedFrame(rtcp ? subsession->rtcpChannelId : subsession->rtpChannelId,
                                            packet.get(), static_cast<unsigned>(length));
      scheduler->SingleStep(0);
      if (flags & 16) {
        reader.wanting = !reader.wanting;
        if (reader.wanting)
          reader.Ask();
        else
          reader.source->stopGettingFrames();
      }
      reader.small = (flags & 32) != 0;
    }
    // What still waits behind a gap is given up after the threshold.
    gClockUs += 1000000;
    scheduler->SingleStep(0);
  }
  Medium::close(session);
  env->reclaim();
  delete scheduler;
  CloseHandle(stop);
  return 0;
}
