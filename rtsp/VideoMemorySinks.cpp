/*
 * Turns received NAL units into Annex B streams in memory: each frame reaches MemorySink after a
 * four-byte start code unless it already begins with one. The H.264 sink also tracks in
 * fParameterSetsSeen whether an SPS arrived since the last IDR slice, and when none did it writes
 * the copy kept by SetSPSPPS ahead of that IDR's start code.
 */
#include "rtsp/VideoMemorySinks.h"

#include <cstdlib>
#include <cstring>

namespace {
unsigned char kStartCode[4] = {0, 0, 0, 1};
}  // namespace

VideoMemorySink::~VideoMemorySink() { free(fSPSPPS); }

void VideoMemorySink::SetSPSPPS(unsigned char* data, int length) {
  free(fSPSPPS);
  fSPSPPS = nullptr;
  fSPSPPSLength = 0;
  // The old copy is already freed, so a call without data clears earlier sets.
  if (length < 1 || !data) return;
  fSPSPPS = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
  // On allocation failure the length stays 0, so the H.264 sink inserts nothing.
  if (!fSPSPPS) return;
  memcpy(fSPSPPS, data, static_cast<size_t>(length));
  fSPSPPSLength = length;
}

void VideoMemorySink::deliverStartCode(struct timeval presentationTime) {
  addData(kStartCode, sizeof kStartCode, presentationTime, 0);
}

bool VideoMemorySink::frameHasStartCode(unsigned frameSize) const {
  return frameSize >= 4 && memcmp(fBuffer, kStartCode, 4) == 0;
}

H264VideoMemorySink* H264VideoMemorySink::createNew(UsageEnvironment& env) {
  return withBuffer(new H264VideoMemorySink(env));
}

void H264VideoMemorySink::afterGettingFrame1(unsigned frameSize, struct timeval presentationTime,
                                             unsigned short) {
  if (frameHasStartCode(frameSize)) {
    MemorySink::afterGettingFrame1(frameSize, presentationTime, 0);
    return;
  }
  unsigned char nalByte = frameSize > 0 ? fBuffer[0] : 0;
  // Only SPS and IDR units with nal_ref_idc 1 or 3 are recognised.
  bool isSps = (nalByte & 0xBF) == 0x27;
  bool isIdr = (nalByte & 0xBF) == 0x25;
  if (isSps) {
    fParameterSetsSeen = 1;
  } else if (isIdr && !fParameterSetsSeen && fSPSPPSLength >= 1) {
    addData(fSPSPPS, static_cast<unsigned>(fSPSPPSLength), presentationTime, 0);
  }
  deliverStartCode(presentationTime);
  // Cleared after each IDR, so the next IDR needs its own in-band SPS or gets the stored sets
  // again.
  if (isIdr) fParameterSetsSeen = 0;
  MemorySink::afterGettingFrame1(frameSize, presentationTime, 0);
}

H265VideoMemorySink* H265VideoMemorySink::createNew(UsageEnvironment& env) {
  return withBuffer(new H265VideoMemorySink(env));
}

void H265VideoMemorySink::afterGettingFrame1(unsigned frameSize, struct timeval presentationTime,
                                             unsigned short) {
  if (!frameHasStartCode(frameSize)) deliverStartCode(presentationTime);
  MemorySink::afterGettingFrame1(frameSize, presentationTime, 0);
}
