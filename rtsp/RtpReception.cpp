/*
 * Keeps per-stream reception state. RtpReorderBuffer holds parsed packets in a singly linked list
 * sorted by sequence distance from the expected number. It recycles buffers through a capped free
 * list. A caller acquires a buffer, fills and parses it, and then uses passInOrder for the fast
 * path or store otherwise. It pulls packets with next, using headDeadline to know when to try
 * again, and releases each one. RtpReceptionStats keeps four sender slots, fed by notePacket on
 * arrival and by noteIncomingSR and noteBye from RTCP; these feed presentationTime and
 * fillReportBlocks.
 */
#include "rtsp/RtpReception.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {
// A packet this far behind the expected number is not a late one but a sign
// that the sender's numbering restarted (RFC 3550 appendix A.1).
constexpr int kMaxMisorder = 100;
// In notePacket, a forward jump smaller than this is normal progress; anything larger, unless it
// is at most 100 behind, restarts the count.
constexpr int kMaxDropout = 3000;
// Limits idle memory to 16 buffers of kPacketCapacity bytes; buffers released beyond that are
// deleted.
constexpr unsigned kMaxFreeBuffers = 16;
// Seconds from the NTP epoch (1900) to the Unix epoch (1970).
constexpr uint32_t kNtpToUnixSeconds = 2208988800u;
// About 35,000 years either side of 1970, in microseconds.
constexpr int64_t kFarthestPresentationUs = (int64_t(1) << 40) * 1000000;
}  // namespace

// A maxQueued of 0 is raised to 1; the default wait for a gap is 100000 us, which is 100 ms.
RtpReorderBuffer::RtpReorderBuffer(unsigned maxQueued)
    : fMaxQueued(maxQueued ? maxQueued : 1),
      fThresholdUs(100000),
      fHaveExpected(false),
      fExpected(0),
      fHaveRestartCandidate(false),
      fRestartCandidate(0),
      fHead(nullptr),
      fFree(nullptr),
      fQueued(0),
      fFreeCount(0),
      fLate(0),
      fSkippedGaps(0),
      fAllocations(0) {}

// reset moves the queued packets to the free list, or deletes those beyond its cap, before the
// free list itself is deleted.
RtpReorderBuffer::~RtpReorderBuffer() {
  reset();
  while (fFree) {
    Packet* next = fFree->next;
    delete fFree;
    fFree = next;
  }
}

// The free list is used first, and fAllocations counts only buffers newly taken from the heap.
RtpReorderBuffer::Packet* RtpReorderBuffer::acquire() {
  if (fFree) {
    Packet* packet = fFree;
    fFree = packet->next;
    --fFreeCount;
    packet->next = nullptr;
    return packet;
  }
  auto* packet = new (std::nothrow) Packet;
  if (!packet) return nullptr;
  ++fAllocations;
  packet->data.reset(new (std::nothrow) unsigned char[kPacketCapacity]);
  // If the 64 KiB block fails, the Packet is freed so the caller gets NULL and nothing leaks.
  if (!packet->data) {
    delete packet;
    return nullptr;
  }
  return packet;
}

void RtpReorderBuffer::release(Packet* packet) {
  if (!packet) return;
  if (fFreeCount >= kMaxFreeBuffers) {
    delete packet;
    return;
  }
  packet->next = fFree;
  fFree = packet;
  ++fFreeCount;
}

// With no expected number, the next store or passInOrder adopts whatever sequence number it sees.
void RtpReorderBuffer::reset() {
  while (fHead) {
    Packet* next = fHead->next;
    release(fHead);
    fHead = next;
  }
  fQueued = 0;
  fHaveExpected = false;
  fHaveRestartCandidate = false;
}

// With expected 5000, packet 10 arrives. It is more than 100 behind, so it becomes the restart
// candidate and is dropped as late. If 11 follows, the queue is reset and 11 becomes the expected
// number.
bool RtpReorderBuffer::store(Packet* packet, int64_t nowUs) {
  uint16_t seq = packet->header.sequenceNumber;
  packet->arrivalUs = nowUs;
  if (!fHaveExpected) {
    fExpected = seq;
    fHaveExpected = true;
  }
  int distance = SequenceDistance(seq, fExpected);
  if (distance < 0) {
    bool restart = distance < -kMaxMisorder && fHaveRestartCandidate &&
                   seq == static_cast<uint16_t>(fRestartCandidate + 1);
    if (!restart) {
      if (distance < -kMaxMisorder) {
        fHaveRestartCandidate = true;
        fRestartCandidate = seq;
      }
      ++fLate;
      release(packet);
      return false;
    }
    reset();
    fExpected = seq;
    fHaveExpected = true;
    distance = 0;
  }
  // Any packet that is not late clears the candidate, so a restart needs two consecutive
  // far-behind packets.
  fHaveRestartCandidate = false;

  // The list is sorted by distance from fExpected; insertion goes before the first packet that is
  // not closer.
  Packet** link = &fHead;
  while (*link && SequenceDistance((*link)->header.sequenceNumber, fExpected) < distance) link = &(*link)->next;
  // A packet with the same number as one already queued is a duplicate.
  if (*link && (*link)->header.sequenceNumber == seq) {
    ++fLate;
    release(packet);
    return false;
  }
  packet->next = *link;
  *link = packet;
  ++fQueued;

  // A consumer that stops reading, or a gap that never fills, must not let
  // the queue grow without bound.
  while (fQueued > fMaxQueued) {
    // The first pass over the limit gives up the gap: fExpected jumps to the head, which next can
    // then return at once.
    if (fHead->header.sequenceNumber != fExpected) {
      fExpected = fHead->header.sequenceNumber;
      ++fSkippedGaps;
      break;
    }
    // Otherwise the head is in order but unread, so it is dropped and counted as late to make
    // room.
    Packet* oldest = fHead;
    fHead = oldest->next;
    --fQueued;
    fExpected = static_cast<uint16_t>(oldest->header.sequenceNumber + 1);
    ++fLate;
    release(oldest);
  }
  return true;
}

// Used when the queue is empty, to skip the list; any queued packet forces the slow path.
bool RtpReorderBuffer::passInOrder(uint16_t seq) {
  if (fHead || (fHaveExpected && seq != fExpected)) return false;
  fHaveExpected = true;
  fExpected = static_cast<uint16_t>(seq + 1);
  fHaveRestartCandidate = false;
  return true;
}

// An in-order head is returned at once. A head behind a gap waits the threshold from its own
// arrival: arriving at 1000000 with a 100000 threshold, it comes out at 1100000 with gapBefore
// set.
RtpReorderBuffer::Packet* RtpReorderBuffer::next(int64_t nowUs, bool& gapBefore) {
  gapBefore = false;
  if (!fHead) return nullptr;
  bool inOrder = fHead->header.sequenceNumber == fExpected;
  if (!inOrder && nowUs - fHead->arrivalUs < static_cast<int64_t>(fThresholdUs)) return nullptr;
  if (!inOrder) {
    gapBefore = true;
    ++fSkippedGaps;
  }
  Packet* packet = fHead;
  fHead = packet->next;
  packet->next = nullptr;
  --fQueued;
  fExpected = static_cast<uint16_t>(packet->header.sequenceNumber + 1);
  return packet;
}

// An in-order head's deadline is its arrival, already past, so a caller waiting for the earliest
// deadline wakes at once.
int64_t RtpReorderBuffer::headDeadline() const {
  if (!fHead) return -1;
  if (fHead->header.sequenceNumber == fExpected) return fHead->arrivalUs;
  return fHead->arrivalUs + fThresholdUs;
}

// Linear search over the four slots; unused slots never match.
RtpReceptionStats::Sender* RtpReceptionStats::find(uint32_t ssrc) {
  for (Sender& sender : fSenders)
    if (sender.used && sender.ssrc == ssrc) return &sender;
  return nullptr;
}

const RtpReceptionStats::Sender* RtpReceptionStats::find(uint32_t ssrc) const {
  for (const Sender& sender : fSenders)
    if (sender.used && sender.ssrc == ssrc) return &sender;
  return nullptr;
}

// A free slot is preferred; otherwise the least recently heard sender's slot is wiped and reused.
RtpReceptionStats::Sender& RtpReceptionStats::findOrAdd(uint32_t ssrc, int64_t nowUs) {
  if (Sender* sender = find(ssrc)) return *sender;
  Sender* slot = &fSenders[0];
  for (Sender& sender : fSenders) {
    if (!sender.used) {
      slot = &sender;
      break;
    }
    if (sender.lastHeardUs < slot->lastHeardUs) slot = &sender;
  }
  *slot = Sender();
  slot->used = true;
  slot->ssrc = ssrc;
  slot->lastHeardUs = nowUs;
  return *slot;
}

void RtpReceptionStats::notePacket(uint32_t ssrc, uint16_t seq, uint32_t rtpTimestamp,
                                   unsigned timestampFrequency, int64_t arrivalUs) {
  // This must be checked before findOrAdd, which would create the slot.
  bool isNew = find(ssrc) == nullptr;
  Sender& sender = findOrAdd(ssrc, arrivalUs);
  sender.lastHeardUs = arrivalUs;
  sender.heardSinceReport = true;
  if (isNew || sender.received == 0) {
    sender.baseSeq = sender.maxSeq = seq;
  } else {
    // The wrap-aware forward distance: maxSeq 65530 with seq 4 gives 10. That is under 3000, and
    // seq < maxSeq, so cycles grows by 65536.
    uint16_t ahead = static_cast<uint16_t>(seq - sender.maxSeq);
    // Distances above 65436 (at most 100 behind) fall through both branches: the packet is only
    // counted as received.
    if (ahead < kMaxDropout) {
      if (seq < sender.maxSeq) sender.cycles += 65536;
      sender.maxSeq = seq;
    } else if (ahead <= 65536 - kMaxMisorder) {
      // The numbering jumped: count afresh from here.
      sender.baseSeq = sender.maxSeq = seq;
      sender.cycles = 0;
      sender.received = sender.expectedPrior = sender.receivedPrior = 0;
    }
  }
  ++sender.received;

  // Without a clock rate, jitter cannot be measured; sequence counts are still kept.
  if (timestampFrequency == 0) return;
  // Arrival in timestamp units; only differences count, so the arithmetic
  // wraps (unsigned) instead of overflowing for any clock rate an SDP names.
  uint64_t us = arrivalUs < 0 ? 0 : static_cast<uint64_t>(arrivalUs);
  // Splits seconds and microseconds to keep the product small: 2500000 us at 90000 Hz gives 180000
  // + 45000 = 225000.
  uint64_t arrival = us / 1000000 * timestampFrequency + us % 1000000 * timestampFrequency / 1000000;
  uint32_t transit = static_cast<uint32_t>(arrival) - rtpTimestamp;
  if (sender.haveTransit) {
    // The signed difference of transit times; jitter moves by 1/16 of each new deviation, as RFC
    // 3550 describes.
    int32_t d = static_cast<int32_t>(transit - sender.lastTransit);
    sender.jitter += (std::fabs(static_cast<double>(d)) - sender.jitter) / 16.0;
  }
  sender.lastTransit = transit;
  sender.haveTransit = true;
}

void RtpReceptionStats::noteIncomingSR(uint32_t ssrc, uint32_t ntpSeconds, uint32_t ntpFraction,
                                       uint32_t rtpTimestamp, int64_t arrivalUs) {
  Sender& sender = findOrAdd(ssrc, arrivalUs);
  sender.haveSR = true;
  // The middle 32 bits of the NTP time: seconds 0x12345678 with fraction 0x9ABC0000 give
  // 0x56789ABC.
  sender.lastSRMiddle = ntpSeconds << 16 | ntpFraction >> 16;
  sender.lastSRArrivalUs = arrivalUs;
  // A sender whose clock reads before 1970 gives no usable wall-clock time.
  if (ntpSeconds < kNtpToUnixSeconds) return;
  sender.syncTimestamp = rtpTimestamp;
  sender.syncTime.tv_sec = static_cast<time_t>(ntpSeconds - kNtpToUnixSeconds);
  // Fraction 0x80000000 is half a second, giving 500000 us.
  sender.syncTime.tv_usec = static_cast<suseconds_t>((static_cast<uint64_t>(ntpFraction) * 1000000) >> 32);
  sender.haveSyncPoint = true;
  sender.synchronized = true;
}

// Wiping the slot frees it for reuse and drops its statistics and timing.
void RtpReceptionStats::noteBye(uint32_t ssrc) {
  if (Sender* sender = find(ssrc)) *sender = Sender();
}

// An unknown sender or a zero clock rate gives the wall clock and keeps no state. The first packet
// anchors the sender's timeline to wallClockNow.
struct timeval RtpReceptionStats::presentationTime(uint32_t ssrc, uint32_t rtpTimestamp,
                                                   unsigned timestampFrequency, struct timeval wallClockNow) {
  Sender* sender = find(ssrc);
  if (!sender || timestampFrequency == 0) return wallClockNow;
  if (!sender->haveSyncPoint) {
    sender->syncTimestamp = rtpTimestamp;
    sender->syncTime = wallClockNow;
    sender->haveSyncPoint = true;
    return wallClockNow;
  }
  // A signed 32-bit tick difference: at 90000 Hz, 3000 ticks add 33333 us, and a timestamp that
  // goes back gives an earlier time.
  int64_t ticks = static_cast<int32_t>(rtpTimestamp - sender->syncTimestamp);
  int64_t us = static_cast<int64_t>(sender->syncTime.tv_sec) * 1000000 + sender->syncTime.tv_usec +
               ticks * 1000000 / static_cast<int64_t>(timestampFrequency);
  // Each step moves the reference, so a sender whose timestamps race ahead (a clock rate of 1 advancing
  // by 2^31 per packet) would carry the time past what the sum above can hold; far beyond any real clock
  // the time starts again from the arrival clock.
  if (us > kFarthestPresentationUs || us < -kFarthestPresentationUs) {
    sender->syncTimestamp = rtpTimestamp;
    sender->syncTime = wallClockNow;
    return wallClockNow;
  }
  struct timeval result;
  result.tv_sec = static_cast<time_t>(us / 1000000);
  result.tv_usec = static_cast<suseconds_t>(us % 1000000);
  // Division truncates toward zero: -1500000 us gives -1 s and -500000 us, normalised to -2 s and
  // 500000 us.
  if (result.tv_usec < 0) {
    result.tv_usec += 1000000;
    --result.tv_sec;
  }
  // Moving the reference along keeps timestamp wrap-around harmless.
  sender->syncTimestamp = rtpTimestamp;
  sender->syncTime = result;
  return result;
}

bool RtpReceptionStats::synchronizedByRTCP(uint32_t ssrc) const {
  const Sender* sender = find(ssrc);
  return sender && sender->synchronized;
}

// blocks must hold max entries. A sender skipped because max was reached keeps heardSinceReport
// and is reported next time.
unsigned RtpReceptionStats::fillReportBlocks(RtcpReportBlock* blocks, unsigned max, int64_t nowUs) {
  unsigned count = 0;
  for (Sender& sender : fSenders) {
    if (!sender.used || !sender.heardSinceReport || sender.received == 0 || count >= max) continue;
    sender.heardSinceReport = false;
    uint32_t extendedMax = sender.cycles + sender.maxSeq;
    // With baseSeq 100, maxSeq 199 and cycles 0, 100 packets are expected; if 90 arrived, 10 are
    // lost. Duplicates can make this negative.
    int64_t expected = static_cast<int64_t>(extendedMax) - sender.baseSeq + 1;
    int64_t lost = expected - sender.received;
    // Cumulative loss is clamped to a signed 24-bit value.
    if (lost > 0x7FFFFF) lost = 0x7FFFFF;
    if (lost < -0x800000) lost = -0x800000;
    int64_t expectedInterval = expected - sender.expectedPrior;
    int64_t receivedInterval = static_cast<int64_t>(sender.received) - sender.receivedPrior;
    int64_t lostInterval = expectedInterval - receivedInterval;
    sender.expectedPrior = static_cast<uint32_t>(expected);
    sender.receivedPrior = sender.received;

    RtcpReportBlock& block = blocks[count++];
    block.ssrc = sender.ssrc;
    // Loss in the interval scaled to 1/256: 10 lost of 100 expected gives 25. Intervals with no
    // loss or extra packets report 0.
    block.fractionLost =
        (expectedInterval <= 0 || lostInterval <= 0) ? 0 : static_cast<uint8_t>(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
    block.cumulativeLost = static_cast<int32_t>(lost);
    block.extendedHighestSequence = extendedMax;
    block.jitter = static_cast<uint32_t>(sender.jitter);
    block.lastSR = sender.haveSR ? sender.lastSRMiddle : 0;
    // Time since the last SR in 1/65536 s: 0.5 s gives 32768.
    block.delaySinceLastSR =
        sender.haveSR ? static_cast<uint32_t>((nowUs - sender.lastSRArrivalUs) * 65536 / 1000000) : 0;
  }
  return count;
}
