// What a receiver keeps per RTP stream, apart from sockets: the reordering
// queue that hands packets on in sequence order, and the per-sender
// statistics and timing (RFC 3550 appendix A) behind receiver reports and
// presentation times.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <memory>

#include "rtsp/RtpPacket.h"

// Packets in sequence order. A packet after a gap waits until the gap fills or
// until it has waited the threshold time; then the missing packets are given
// up. Late and duplicate packets are dropped. Packet buffers are recycled, so
// steady reception allocates nothing.
class RtpReorderBuffer {
 public:
  static constexpr unsigned kPacketCapacity = 65536;

  struct Packet {
    std::unique_ptr<unsigned char[]> data;  // kPacketCapacity bytes
    unsigned size = 0;
    RtpHeader header{};
    int64_t arrivalUs = 0;
    Packet* next = nullptr;
  };

  // maxQueued bounds the packets held behind a gap; when it is reached the gap
  // is given up early.
  explicit RtpReorderBuffer(unsigned maxQueued = 256);
  ~RtpReorderBuffer();
  RtpReorderBuffer(const RtpReorderBuffer&) = delete;
  RtpReorderBuffer& operator=(const RtpReorderBuffer&) = delete;

  void setThresholdTime(unsigned uSeconds) { fThresholdUs = uSeconds; }
  unsigned thresholdTime() const { return fThresholdUs; }

  // A free packet buffer (NULL only when memory runs out).
  Packet* acquire();
  void release(Packet* packet);

  // Takes a packet whose header is parsed. False when it was dropped (late,
  // duplicate) and released.
  bool store(Packet* packet, int64_t nowUs);
  // True when a packet with this number may be used at once without being
  // stored: nothing waits and it is the one expected (or the first); the
  // sequence then moves past it. False leaves everything unchanged.
  bool passInOrder(uint16_t seq);
  // The next packet in order, or NULL. gapBefore is set when packets before it
  // were given up (the caller abandons a frame in progress). The caller
  // releases the packet.
  Packet* next(int64_t nowUs, bool& gapBefore);
  // When the packet at the head stops waiting for its gap; -1 when none waits.
  int64_t headDeadline() const;
  // Forgets the sequence state (a new sender); queued packets are released.
  void reset();

  unsigned long lateOrDuplicate() const { return fLate; }
  unsigned long skippedGaps() const { return fSkippedGaps; }
  unsigned queued() const { return fQueued; }
  // Packet buffers taken from the heap so far (a steady stream reuses them).
  unsigned long allocations() const { return fAllocations; }

 private:
  unsigned fMaxQueued;
  unsigned fThresholdUs;
  bool fHaveExpected;
  uint16_t fExpected;
  // A packet far behind the expected number: the sender may have restarted;
  // a following packet in sequence with it confirms that.
  bool fHaveRestartCandidate;
  uint16_t fRestartCandidate;
  Packet* fHead;
  Packet* fFree;
  unsigned fQueued;
  unsigned fFreeCount;
  unsigned long fLate;
  unsigned long fSkippedGaps;
  unsigned long fAllocations;
};

// One receiver report block (RFC 3550 section 6.4.1).
struct RtcpReportBlock {
  uint32_t ssrc;
  uint8_t fractionLost;
  int32_t cumulativeLost;  // 24 bits on the wire
  uint32_t extendedHighestSequence;
  uint32_t jitter;
  uint32_t lastSR;            // middle 32 bits of the last SR's NTP time
  uint32_t delaySinceLastSR;  // 1/65536 s
};

// Per-sender statistics and timing of one stream, for a few senders at once
// (a camera that restarts gets a new SSRC); the least recently heard sender
// makes room for a new one.
class RtpReceptionStats {
 public:
  static constexpr unsigned kMaxSenders = 4;

  // A packet as it arrived (before reordering).
  void notePacket(uint32_t ssrc, uint16_t seq, uint32_t rtpTimestamp, unsigned timestampFrequency,
                  int64_t arrivalUs);
  // A sender report: the sender's NTP time (seconds since 1900 and fraction)
  // matching rtpTimestamp.
  void noteIncomingSR(uint32_t ssrc, uint32_t ntpSeconds, uint32_t ntpFraction, uint32_t rtpTimestamp,
                      int64_t arrivalUs);
  void noteBye(uint32_t ssrc);

  // Presentation time of a packet: from the sender's reports once one came,
  // before that from the arrival time of the sender's first packet; then
  // advanced by the RTP timestamp, so frames keep their spacing.
  struct timeval presentationTime(uint32_t ssrc, uint32_t rtpTimestamp, unsigned timestampFrequency,
                                  struct timeval wallClockNow);
  bool synchronizedByRTCP(uint32_t ssrc) const;

  // Report blocks for every sender heard since the last report (at most max);
  // starts the next reporting interval.
  unsigned fillReportBlocks(RtcpReportBlock* blocks, unsigned max, int64_t nowUs);

 private:
  struct Sender {
    bool used = false;
    uint32_t ssrc = 0;
    int64_t lastHeardUs = 0;
    bool heardSinceReport = false;
    uint16_t baseSeq = 0, maxSeq = 0;
    uint32_t cycles = 0;
    uint32_t received = 0, expectedPrior = 0, receivedPrior = 0;
    double jitter = 0;
    bool haveTransit = false;
    uint32_t lastTransit = 0;
    bool haveSR = false;
    uint32_t lastSRMiddle = 0;
    int64_t lastSRArrivalUs = 0;
    bool synchronized = false;  // by a sender report
    bool haveSyncPoint = false;
    uint32_t syncTimestamp = 0;
    struct timeval syncTime = {0, 0};
  };
  Sender* find(uint32_t ssrc);
  const Sender* find(uint32_t ssrc) const;
  Sender& findOrAdd(uint32_t ssrc, int64_t nowUs);

  Sender fSenders[kMaxSenders];
};
