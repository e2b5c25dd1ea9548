/*
 * Pulls frames from its source into a 2 MB buffer and hands each to a registered callback, then
 * immediately requests the next frame, so delivery runs as a loop driven by the source's
 * completions. The callback sees the media type, subsession index and a millisecond presentation
 * time set through SetCallBack. Frames cut short by the buffer are counted, not dropped. addData
 * bypasses the buffer to hand caller-owned bytes to the same callback.
 */
#include "rtsp/MemorySink.h"

#include <cstdlib>

unsigned PresentationTimeMs(struct timeval presentationTime) {
  // E.g. tv_sec 1 and tv_usec 500000 give 1500 ms; the cast to 32 bits wraps about every 49.7
  // days.
  int64_t us = static_cast<int64_t>(presentationTime.tv_sec) * 1000000 + presentationTime.tv_usec;
  return static_cast<unsigned>(static_cast<uint64_t>(us / 1000));
}

MemorySink::MemorySink(UsageEnvironment& env)
    : MediaSink(env),
      fBuffer(nullptr),
      fBufferSize(0),
      fCallBack(nullptr),
      fContext(nullptr),
      fSubsessionIndex(0),
      fMediaType(0),
      fTruncatedFrames(0),
      fTruncatedBytes(0) {}

MemorySink::~MemorySink() {
  // Playing stops before the buffer it reads into is freed.
  stopPlaying();
  free(fBuffer);
}

Boolean MemorySink::initBuffer() {
  fBuffer = static_cast<unsigned char*>(malloc(kBufferSize));
  if (!fBuffer) return False;
  fBufferSize = kBufferSize;
  return True;
}

MemorySink* MemorySink::createNew(UsageEnvironment& env) {
  auto* sink = new MemorySink(env);
  if (sink->initBuffer()) return sink;
  delete sink;
  return nullptr;
}

void MemorySink::SetCallBack(void* context, FrameCallBack callback, unsigned long subsessionIndex,
                             unsigned long mediaType) {
  fContext = context;
  fCallBack = callback;
  fSubsessionIndex = subsessionIndex;
  fMediaType = mediaType;
}

void MemorySink::deliver(unsigned char* data, unsigned size, struct timeval presentationTime,
                         unsigned short frameTag) {
  // Without a callback the frame is discarded, but continuePlaying still asks for the next one.
  if (!fCallBack) return;
  fCallBack(fContext, data, size, static_cast<unsigned>(fMediaType), static_cast<unsigned>(fSubsessionIndex),
            PresentationTimeMs(presentationTime), frameTag);
}

void MemorySink::addData(unsigned char* data, unsigned size, struct timeval presentationTime,
                         unsigned short frameTag) {
  deliver(data, size, presentationTime, frameTag);
}

Boolean MemorySink::continuePlaying() {
  if (!fSource) return False;
  // The whole buffer is offered for each frame; larger frames arrive truncated and are counted in
  // afterGettingFrame.
  fSource->getNextFrame(fBuffer, fBufferSize, afterGettingFrame, this, onSourceClosure, this);
  return True;
}

void MemorySink::afterGettingFrame(void* clientData, unsigned frameSize, unsigned numTruncatedBytes,
                                   struct timeval presentationTime, unsigned, unsigned short frameTag) {
  auto* sink = static_cast<MemorySink*>(clientData);
  if (numTruncatedBytes > 0) {
    ++sink->fTruncatedFrames;
    sink->fTruncatedBytes += numTruncatedBytes;
  }
  sink->afterGettingFrame1(frameSize, presentationTime, frameTag);
}

void MemorySink::afterGettingFrame1(unsigned frameSize, struct timeval presentationTime, unsigned short frameTag) {
  deliver(fBuffer, frameSize, presentationTime, frameTag);
  // The next frame is requested only after the callback returns, since it reuses the same buffer.
  continuePlaying();
}
