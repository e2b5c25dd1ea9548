/*
 * Receiver-side RTCP for one RTP source or sink. Incoming compound packets arrive either from the
 * UDP socket through the scheduler's read handler or as interleaved frames through incomingReport;
 * both paths parse them into the source's reception statistics and may fire a one-shot BYE
 * handler. A randomized timer sends receiver reports over UDP, an InterleavedWriter or the RTSP
 * socket directly, and the destructor sends a BYE. The running average packet size, updated on
 * both receive and send, sets the report interval.
 */
#include "rtsp/RTCPInstance.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "CommonL/SystemSeam.h"
#include "rtsp/RTPSource.h"
#include "rtsp/Rtcp.h"

namespace {

// RFC 3550 section 6.2: at least five seconds between reports, half of that
// before the first one.
constexpr double kMinInterval = 5.0;
// Divides every randomized interval, as RFC 3550 does with e − 3/2, so the mean interval stays at
// the nominal value.
constexpr double kCompensation = 2.71828 - 1.5;
constexpr size_t kMaxPacket = 1500;
constexpr int kStreamWriteWaitMs = 100;

int64_t MonotonicUs() {
  struct timespec now = {0, 0};
  GetSystemSeam().clockGetTime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

uint32_t RandomSsrc() {
  // Each instance draws its own SSRC.
  std::random_device device;
  return device();
}

double RandomFactor() {
  // One generator per thread; each factor lies in [0.5, 1.5).
  static thread_local std::mt19937 generator(std::random_device{}());
  return std::uniform_real_distribution<double>(0.5, 1.5)(generator);
}

// Collects what a parsed compound packet means: sender reports update the statistics, and a BYE is
// flagged only when it names the SSRC the source last received from.
class IncomingReport : public RtcpVisitor {
 public:
  IncomingReport(RTPSource* source, int64_t nowUs) : fSource(source), fNowUs(nowUs) {}
  void onSenderReport(const RtcpSenderInfo& info, unsigned blocks) override {
    if (fSource)
      fSource->receptionStats().noteIncomingSR(info.ssrc, info.ntpSeconds, info.ntpFraction, info.rtpTimestamp, fNowUs);
    // Set when any sender or receiver report in the compound carries no report blocks.
    fNoBlocks = fNoBlocks || blocks == 0;
  }
  void onReceiverReport(uint32_t, unsigned blocks) override { fNoBlocks = fNoBlocks || blocks == 0; }
  void onBye(uint32_t ssrc) override {
    if (!fSource) return;
    fSource->receptionStats().noteBye(ssrc);
    if (ssrc == fSource->lastReceivedSSRC()) fByeForStream = true;
  }
  bool fByeForStream = false;
  bool fNoBlocks = false;

 private:
  RTPSource* fSource;
  int64_t fNowUs;
};

}  // namespace

RTCPInstance* RTCPInstance::createNew(UsageEnvironment& env, Groupsock* RTCPgs, unsigned totSessionBW,
                                      unsigned char const* cname, RTPSink* sink, RTPSource* source, Boolean) {
  if (!sink && !source) {
    env.setResultMsg("RTCPInstance: neither a sink nor a source");
    return nullptr;
  }
  return new RTCPInstance(env, RTCPgs, totSessionBW, cname, sink, source);
}

RTCPInstance::RTCPInstance(UsageEnvironment& env, Groupsock* RTCPgs, unsigned totSessionBW,
                           unsigned char const* cname, RTPSink* sink, RTPSource* source)
    : Medium(env),
      fRTCPInterface(RTCPgs),
      fTotSessionBW(totSessionBW),
      fCNAME(cname ? reinterpret_cast<const char*>(cname) : ""),
      fSink(sink),
      fSource(source),
      fSSRC(RandomSsrc()),
      fByeHandlerTask(nullptr),
      fByeHandlerClientData(nullptr),
      fReportTask(nullptr),
      fStreamSocket(-1),
      fStreamChannelId(0),
      fStreamWriter(nullptr),
      fAveRTCPSize(0),
      fReportsSent(0),
      fMalformed(0) {
  // UDP reading only starts when a socket exists; setStreamSocket turns it off again.
  if (fRTCPInterface)
    env.taskScheduler().turnOnBackgroundReadHandling(fRTCPInterface->socketNum(), incomingReportHandler, this);
  // The first report goes out after half the minimum interval.
  fReportTask = env.taskScheduler().scheduleDelayedTask(
      static_cast<int64_t>(kMinInterval / 2 * RandomFactor() / kCompensation * 1e6), onExpire, this);
}

RTCPInstance::~RTCPInstance() {
  TaskScheduler& scheduler = envir().taskScheduler();
  scheduler.unscheduleDelayedTask(fReportTask);
  sendBYE();
  // Read handling was already turned off when setStreamSocket switched to a stream socket.
  if (fRTCPInterface && fStreamSocket < 0) scheduler.turnOffBackgroundReadHandling(fRTCPInterface->socketNum());
}

void RTCPInstance::setByeHandler(TaskFunc* handlerTask, void* clientData, Boolean) {
  fByeHandlerTask = handlerTask;
  fByeHandlerClientData = clientData;
}

void RTCPInstance::setStreamSocket(int sockNum, unsigned char streamChannelId, InterleavedWriter* writer) {
  // Only the first switch to a stream socket turns UDP reading off; later calls just change the
  // channel and writer.
  if (fRTCPInterface && fStreamSocket < 0)
    envir().taskScheduler().turnOffBackgroundReadHandling(fRTCPInterface->socketNum());
  fStreamSocket = sockNum;
  fStreamChannelId = streamChannelId;
  fStreamWriter = writer;
}

void RTCPInstance::incomingReport(unsigned char const* data, unsigned size) {
  processIncomingReport(data, size, True);
}

void RTCPInstance::incomingReportHandler(void* instance, int) {
  auto* self = static_cast<RTCPInstance*>(instance);
  unsigned char buffer[kMaxPacket * 2];
  // Up to 16 reads: packets from senders handleRead marks foreign are skipped, and the loop stops
  // on a processed packet or on a read with nothing.
  for (int i = 0; i < 16; ++i) {
    Boolean foreign = False;
    int size = self->fRTCPInterface->handleRead(buffer, sizeof buffer, foreign);
    if (size > 0) {
      self->processIncomingReport(buffer, static_cast<unsigned>(size), False);
      // A BYE handler may have closed us.
      return;
    }
    if (!foreign) return;
  }
}

void RTCPInstance::processIncomingReport(unsigned char const* data, unsigned size, Boolean fromStream) {
  IncomingReport report(fSource, MonotonicUs());
  if (!ParseRtcpCompound(data, size, report)) {
    // Malformed packets are only counted and do not change the average size.
    ++fMalformed;
    return;
  }
  // Average over about 16 packets: an average of 100 and a new 260-byte packet give (260 + 1500) /
  // 16 = 110.
  fAveRTCPSize = fAveRTCPSize == 0 ? size : (size + 15 * fAveRTCPSize) / 16;
  // Diagnostic only for a sink receiving over UDP.
  if (report.fNoBlocks && fSink && !fromStream && fRTCPInterface) {
    char address[INET_ADDRSTRLEN] = "";
    const struct sockaddr_in& from = fRTCPInterface->lastSender();
    inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
    fprintf(stderr, "#####@@@@@ Received RTCP RR from %s:%u with no reception reports\n", address,
            static_cast<unsigned>(ntohs(from.sin_port)));
  }
  if (report.fByeForStream && fByeHandlerTask) {
    TaskFunc* handler = fByeHandlerTask;
    fByeHandlerTask = nullptr;  // once per stream
    handler(fByeHandlerClientData);
  }
}

void RTCPInstance::onExpire(void* instance) {
  auto* self = static_cast<RTCPInstance*>(instance);
  // Cleared first so the destructor never unschedules a task that already ran.
  self->fReportTask = nullptr;
  self->sendReport();
  self->scheduleNextReport();
}

void RTCPInstance::scheduleNextReport() {
  // Receivers share a quarter of the 5 % RTCP bandwidth (RFC 3550 6.2); at
  // camera bit rates the five-second minimum always wins.
  double interval = kMinInterval;
  if (fTotSessionBW > 0 && fAveRTCPSize > 0) {
    // E.g. 2000 kbit/s gives 9375 bytes/s, and a 100-byte average computes 0.021 s, far under the
    // minimum.
    double receiverShare = fTotSessionBW * 1000.0 / 8 * 0.05 * 0.75;
    double computed = 2 * fAveRTCPSize / receiverShare;
    if (computed > interval) interval = computed;
  }
  interval = interval * RandomFactor() / kCompensation;
  fReportTask = envir().taskScheduler().scheduleDelayedTask(static_cast<int64_t>(interval * 1e6), onExpire, this);
}

void RTCPInstance::sendReport() {
  RtcpReportBlock blocks[RtpReceptionStats::kMaxSenders];
  // Without a source the report carries no blocks.
  unsigned count = fSource ? fSource->receptionStats().fillReportBlocks(blocks, RtpReceptionStats::kMaxSenders,
                                                                         MonotonicUs())
                           : 0;
  unsigned char packet[kMaxPacket];
  // The last argument false builds a plain receiver report; sendBYE passes true.
  size_t size = BuildRtcpReceiverReport(packet, sizeof packet, fSSRC, blocks, count, fCNAME, false);
  if (size && sendPacket(packet, static_cast<unsigned>(size))) ++fReportsSent;
}

void RTCPInstance::sendBYE() {
  unsigned char packet[kMaxPacket];
  size_t size = BuildRtcpReceiverReport(packet, sizeof packet, fSSRC, nullptr, 0, fCNAME, true);
  if (size) sendPacket(packet, static_cast<unsigned>(size));
}

Boolean RTCPInstance::sendPacket(unsigned char const* data, unsigned size) {
  // Outgoing packets also feed the average used for the interval.
  fAveRTCPSize = fAveRTCPSize == 0 ? size : (size + 15 * fAveRTCPSize) / 16;
  // A negative stream socket means UDP.
  if (fStreamSocket < 0) return fRTCPInterface && fRTCPInterface->output(data, size);
  if (fStreamWriter) return fStreamWriter->writeInterleaved(fStreamChannelId, data, size);
  return writeToStreamSocket(data, size);
}

Boolean RTCPInstance::writeToStreamSocket(unsigned char const* data, unsigned size) {
  // Interleaved over the RTSP connection (RFC 2326 section 10.12): the whole
  // frame must go out, or the server loses its place in the stream.
  unsigned char frame[4 + kMaxPacket];
  // Interleaved header: '$', channel, then the size as 16 bits big-endian; a 300-byte report gives
  // 0x01 0x2C.
  frame[0] = '$';
  frame[1] = fStreamChannelId;
  frame[2] = static_cast<unsigned char>(size >> 8);
  frame[3] = static_cast<unsigned char>(size);
  memcpy(frame + 4, data, size);
  size_t total = 4 + size, sent = 0;
  while (sent < total) {
    ssize_t n = send(fStreamSocket, frame + sent, total - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Nothing of the frame written yet: drop this report rather than wait.
      if (sent == 0) return False;
      struct pollfd entry = {fStreamSocket, POLLOUT, 0};
      // Once part of the frame is out, waits up to 100 ms for room and retries; a timeout or error
      // abandons the send.
      if (poll(&entry, 1, kStreamWriteWaitMs) > 0) continue;
    }
    return False;
  }
  return True;
}
