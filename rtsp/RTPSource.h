// Reception of one RTP stream: packets from the subsession's UDP socket (or,
// when RTP runs over the RTSP connection, handed in by the RTSP client) pass
// the header checks, the per-SSRC sequence tracking and the reordering queue,
// and their payloads become frames through the stream's payload format.
#pragma once

#include <memory>

#include "rtsp/Groupsock.h"
#include "rtsp/Media.h"
#include "rtsp/RtpPayloadFormat.h"
#include "rtsp/RtpReception.h"

class RTPSource : public FramedSource {
 public:
  // format: how payloads become frames (RtpPayloadFormat.h). RTPgs is not
  // owned; the source reads it from the event loop while a frame is wanted.
  static RTPSource* createNew(UsageEnvironment& env, Groupsock* RTPgs, unsigned char rtpPayloadFormat,
                              unsigned rtpTimestampFrequency, std::unique_ptr<RtpPayloadFormat> format);

  Boolean isRTPSource() const override { return True; }
  unsigned char rtpPayloadFormat() const { return fRTPPayloadFormat; }
  unsigned timestampFrequency() const { return fTimestampFrequency; }
  Groupsock* RTPgs() const { return fRTPInterface; }

  // 1 after construction; the subsession stores its channel number plus 1.
  void SetChannelNum(unsigned channel) { fChannelNum = channel; }
  unsigned ChannelNum() const { return fChannelNum; }

  // How long a packet that follows a gap waits for the missing ones before
  // the gap is given up.
  void setPacketReorderingThresholdTime(unsigned uSeconds) { fReorder.setThresholdTime(uSeconds); }

  // RTP now arrives over the RTSP connection: the UDP socket is no longer
  // read, packets come through incomingPacket.
  void setStreamSocket(int sockNum, unsigned char streamChannelId);
  // One RTP packet from the RTSP connection (the peer is already known).
  void incomingPacket(unsigned char const* packet, unsigned size);

  // Statistics of the stream's senders, also fed by RTCP sender reports.
  RtpReceptionStats& receptionStats() { return fStats; }
  Boolean hasBeenSynchronizedUsingRTCP() const { return fStats.synchronizedByRTCP(fLastSSRC); }
  uint32_t lastReceivedSSRC() const { return fLastSSRC; }
  unsigned short curPacketRTPSeqNum() const { return fCurSeq; }

  // Packets dropped as malformed, as late or duplicate, and gaps given up.
  unsigned long malformedPackets() const { return fMalformed; }
  unsigned long latePackets() const { return fReorder.lateOrDuplicate(); }
  unsigned long skippedGaps() const { return fReorder.skippedGaps(); }
  unsigned long packetBuffersAllocated() const { return fReorder.allocations(); }

 protected:
  RTPSource(UsageEnvironment& env, Groupsock* RTPgs, unsigned char rtpPayloadFormat,
            unsigned rtpTimestampFrequency, std::unique_ptr<RtpPayloadFormat> format);
  ~RTPSource() override;

  void doGetNextFrame() override;
  void doStopGettingFrames() override;

 private:
  static void networkReadHandler(void* source, int mask);
  static void reorderTimeoutHandler(void* source);
  void readFromSocket();
  // Parses the header; False (counted) for a packet that is no RTP.
  Boolean checkHeader(const unsigned char* data, unsigned size, RtpHeader& header);
  // Sender change and statistics of a packet as it arrives.
  void noteArrival(const RtpHeader& header, int64_t nowUs);
  // Checks and queues one packet; returns False when it was dropped.
  Boolean acceptPacket(RtpReorderBuffer::Packet* packet, int64_t nowUs);
  // An interleaved packet that is next in order while a frame is wanted is
  // taken apart where it lies; only what the sink leaves is copied.
  Boolean deliverInPlace(unsigned char const* data, unsigned size);
  Boolean beginCurrent(const unsigned char* data, const RtpHeader& header);
  void releaseCurrent();
  // Fills the pending request from queued packets for as long as frames come
  // and one is wanted. Never re-entered: a sink that asks again from its
  // callback is served by the loop already running, not by recursion.
  void deliverFrames();
  Boolean fillFromCurrentPacket();
  Boolean takeNextPacket();
  void appendToFrame(const unsigned char* data, unsigned size);
  void scheduleReorderTimeout();
  void stopSocketReading();

  unsigned char fRTPPayloadFormat;
  unsigned fTimestampFrequency;
  Groupsock* fRTPInterface;
  unsigned fChannelNum;
  std::unique_ptr<RtpPayloadFormat> fFormat;
  RtpReorderBuffer fReorder;
  RtpReceptionStats fStats;
  uint32_t fLastSSRC;
  unsigned short fCurSeq;
  unsigned long fMalformed;

  // The packet being taken apart: its header, and its buffer when it came
  // from fReorder (NULL while it lies in the caller's buffer).
  Boolean fHaveCurrent;
  RtpHeader fCurrentHeader;
  RtpReorderBuffer::Packet* fCurrent;
  // The frame being built in the sink's buffer.
  Boolean fFrameInProgress;
  Boolean fDelivering;
  Boolean fReadingSocket;
  Boolean fOverStream;
  TaskToken fReorderTask;
  Boolean fHaveSSRC;
  int64_t fReorderDeadline;
};
