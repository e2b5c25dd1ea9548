// Memory sinks for H.264 and H.265 that give every NAL unit its start code;
// the H.264 sink also puts the SDP's parameter sets before an IDR slice that
// no in-band SPS preceded.
#pragma once

#include "rtsp/MemorySink.h"

// What both video sinks share: a copy of the SDP's parameter sets and
// acceptance of any source.
class VideoMemorySink : public MemorySink {
 public:
  // Keeps a copy of the parameter sets (start codes included); a length of 0
  // or less leaves none.
  void SetSPSPPS(unsigned char* data, int length);

 protected:
  explicit VideoMemorySink(UsageEnvironment& env) : MemorySink(env) {}
  ~VideoMemorySink() override;
  Boolean sourceIsCompatibleWithUs(MediaSource&) override { return True; }
  // Start code 00 00 00 01 in front of a frame that lacks it (frame time, tag 0).
  void deliverStartCode(struct timeval presentationTime);
  bool frameHasStartCode(unsigned frameSize) const;
  template <typename Sink>
  static Sink* withBuffer(Sink* sink) {
    if (sink->initBuffer()) return sink;
    Medium::close(sink);
    return nullptr;
  }

  unsigned char* fSPSPPS = nullptr;
  int fSPSPPSLength = 0;
};

class H264VideoMemorySink : public VideoMemorySink {
 public:
  static H264VideoMemorySink* createNew(UsageEnvironment& env);

 protected:
  explicit H264VideoMemorySink(UsageEnvironment& env) : VideoMemorySink(env) {}
  void afterGettingFrame1(unsigned frameSize, struct timeval presentationTime, unsigned short frameTag) override;

 private:
  unsigned char fParameterSetsSeen = 0;
};

// The parameter sets are kept but never delivered: H.265 streams carry them
// in band.
class H265VideoMemorySink : public VideoMemorySink {
 public:
  static H265VideoMemorySink* createNew(UsageEnvironment& env);

 protected:
  explicit H265VideoMemorySink(UsageEnvironment& env) : VideoMemorySink(env) {}
  void afterGettingFrame1(unsigned frameSize, struct timeval presentationTime, unsigned short frameTag) override;
};
