// Memory sinks for H.264 and H.265 that give every NAL unit its start code;
// the H.264 sink also puts the SDP's parameter sets before an IDR slice that
// no in-band SPS preceded.
#pragma once

#include "rtsp/MemorySink.h"

class H264VideoMemorySink : public MemorySink {
 public:
  static H264VideoMemorySink* createNew(UsageEnvironment& env);
  // Keeps a copy of the parameter sets (start codes included); a length of 0
  // or less leaves none.
  void SetSPSPPS(unsigned char* data, int length);

 protected:
  explicit H264VideoMemorySink(UsageEnvironment& env) : MemorySink(env) {}
  ~H264VideoMemorySink() override;
  Boolean sourceIsCompatibleWithUs(MediaSource&) override { return True; }
  void afterGettingFrame1(unsigned frameSize, struct timeval presentationTime, unsigned short frameTag) override;

 private:
  unsigned char* fSPSPPS = nullptr;
  int fSPSPPSLength = 0;
  unsigned char fParameterSetsSeen = 0;
};

class H265VideoMemorySink : public MemorySink {
 public:
  static H265VideoMemorySink* createNew(UsageEnvironment& env);
  // Kept, never delivered: H.265 streams carry their parameter sets in band.
  void SetSPSPPS(unsigned char* data, int length);

 protected:
  explicit H265VideoMemorySink(UsageEnvironment& env) : MemorySink(env) {}
  ~H265VideoMemorySink() override;
  Boolean sourceIsCompatibleWithUs(MediaSource&) override { return True; }
  void afterGettingFrame1(unsigned frameSize, struct timeval presentationTime, unsigned short frameTag) override;

 private:
  unsigned char* fSPSPPS = nullptr;
  int fSPSPPSLength = 0;
};
