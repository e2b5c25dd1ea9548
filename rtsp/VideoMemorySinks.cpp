#include "rtsp/VideoMemorySinks.h"

#include <cstdlib>
#include <cstring>

namespace {

unsigned char kStartCode[4] = {0, 0, 0, 1};

bool HasStartCode(const unsigned char* frame, unsigned size) {
  return size >= 4 && memcmp(frame, kStartCode, 4) == 0;
}

void KeepCopy(unsigned char*& copy, int& copyLength, const unsigned char* data, int length) {
  free(copy);
  copy = nullptr;
  copyLength = 0;
  if (length < 1 || !data) return;
  copy = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
  if (!copy) return;
  memcpy(copy, data, static_cast<size_t>(length));
  copyLength = length;
}

}  // namespace

H264VideoMemorySink* H264VideoMemorySink::createNew(UsageEnvironment& env) {
  auto* sink = new H264VideoMemorySink(env);
  if (sink->initBuffer()) return sink;
  Medium::close(sink);
  return nullptr;
}

H264VideoMemorySink::~H264VideoMemorySink() { free(fSPSPPS); }

void H264VideoMemorySink::SetSPSPPS(unsigned char* data, int length) { KeepCopy(fSPSPPS, fSPSPPSLength, data, length); }

void H264VideoMemorySink::afterGettingFrame1(unsigned frameSize, struct timeval presentationTime,
                                             unsigned short) {
  if (HasStartCode(fBuffer, frameSize)) {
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
  addData(kStartCode, sizeof kStartCode, presentationTime, 0);
  if (isIdr) fParameterSetsSeen = 0;
  MemorySink::afterGettingFrame1(frameSize, presentationTime, 0);
}

H265VideoMemorySink* H265VideoMemorySink::createNew(UsageEnvironment& env) {
  auto* sink = new H265VideoMemorySink(env);
  if (sink->initBuffer()) return sink;
  Medium::close(sink);
  return nullptr;
}

H265VideoMemorySink::~H265VideoMemorySink() { free(fSPSPPS); }

void H265VideoMemorySink::SetSPSPPS(unsigned char* data, int length) { KeepCopy(fSPSPPS, fSPSPPSLength, data, length); }

void H265VideoMemorySink::afterGettingFrame1(unsigned frameSize, struct timeval presentationTime,
                                             unsigned short) {
  if (!HasStartCode(fBuffer, frameSize)) addData(kStartCode, sizeof kStartCode, presentationTime, 0);
  MemorySink::afterGettingFrame1(frameSize, presentationTime, 0);
}
