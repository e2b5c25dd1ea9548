// Sinks that hand every frame of a subsession to the receiver's callback, in
// place, on the receiving thread.
#pragma once

#include <sys/time.h>

#include "rtsp/Media.h"

// (context, data, size, media-type code, subsession index, presentation time
// in ms since 1970 modulo 2^32, frame tag). data is valid only during the call.
typedef void (*FrameCallBack)(void* context, unsigned char* data, unsigned size, unsigned mediaType,
                              unsigned subsessionIndex, unsigned presentationTimeMs, unsigned short frameTag);

class MemorySink : public MediaSink {
 public:
  static constexpr unsigned kBufferSize = 2048000;

  // NULL when the frame buffer cannot be allocated.
  static MemorySink* createNew(UsageEnvironment& env);

  void SetCallBack(void* context, FrameCallBack callback, unsigned long subsessionIndex,
                   unsigned long mediaType);
  // Hands data to the callback as a frame, without touching the frame buffer.
  void addData(unsigned char* data, unsigned size, struct timeval presentationTime, unsigned short frameTag);

  // Frames that did not fit the buffer, and the bytes cut from them.
  unsigned long truncatedFrames() const { return fTruncatedFrames; }
  unsigned long truncatedBytes() const { return fTruncatedBytes; }

 protected:
  explicit MemorySink(UsageEnvironment& env);
  ~MemorySink() override;
  Boolean initBuffer();

  Boolean continuePlaying() override;
  // One frame in the buffer: hands it on and asks for the next.
  virtual void afterGettingFrame1(unsigned frameSize, struct timeval presentationTime, unsigned short frameTag);
  // The callback alone, for frame bytes at data.
  void deliver(unsigned char* data, unsigned size, struct timeval presentationTime, unsigned short frameTag);

  unsigned char* fBuffer;
  unsigned fBufferSize;
  FrameCallBack fCallBack;
  void* fContext;
  unsigned long fSubsessionIndex;
  unsigned long fMediaType;

 private:
  static void afterGettingFrame(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                struct timeval presentationTime, unsigned durationInMicroseconds,
                                unsigned short frameTag);
  unsigned long fTruncatedFrames;
  unsigned long fTruncatedBytes;
};

// Presentation time as milliseconds since 1970, low 32 bits.
unsigned PresentationTimeMs(struct timeval presentationTime);
