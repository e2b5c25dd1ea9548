#include "rtsp/Rtcp.h"

#include <cstring>

namespace {

constexpr unsigned kSR = 200, kRR = 201, kSDES = 202, kBYE = 203;

uint32_t Read32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Walks the packets of a compound; with visitor NULL it only checks them.
bool Walk(const unsigned char* data, size_t size, RtcpVisitor* visitor) {
  if (!data || size < 4) return false;
  size_t offset = 0;
  while (offset < size) {
    if (size - offset < 4) return false;
    const unsigned char* p = data + offset;
    if ((p[0] >> 6) != 2) return false;
    size_t length = 4 * (static_cast<size_t>(p[2] << 8 | p[3]) + 1);
    if (length > size - offset) return false;
    size_t end = length;
    if (p[0] & 0x20) {
      if (offset + length != size) return false;  // padding only on the last packet
      unsigned padding = p[length - 1];
      if (padding == 0 || padding > length - 4) return false;
      end -= padding;
    }
    unsigned count = p[0] & 0x1F;
    unsigned type = p[1];
    if (type == kSR || type == kRR) {
      size_t fixed = type == kSR ? 28 : 8;
      if (end < fixed + 24 * count) return false;
      if (visitor && type == kSR) {
        RtcpSenderInfo info = {Read32(p + 4), Read32(p + 8), Read32(p + 12), Read32(p + 16), Read32(p + 20),
                               Read32(p + 24)};
        visitor->onSenderReport(info, count);
      } else if (visitor) {
        visitor->onReceiverReport(Read32(p + 4), count);
      }
    } else if (type == kSDES) {
      size_t at = 4;
      for (unsigned chunk = 0; chunk < count; ++chunk) {
        if (end - at < 4) return false;
        uint32_t ssrc = Read32(p + at);
        at += 4;
        for (;;) {
          if (at >= end) return false;
          unsigned itemType = p[at];
          if (itemType == 0) {
            at = (at + 4) & ~static_cast<size_t>(3);  // the chunk ends at the next 32-bit boundary
            break;
          }
          if (end - at < 2 || p[at + 1] > end - at - 2) return false;
          if (visitor && itemType == 1) visitor->onCname(ssrc, reinterpret_cast<const char*>(p + at + 2), p[at + 1]);
          at += 2 + p[at + 1];
        }
        if (at > end) return false;
      }
    } else if (type == kBYE) {
      if (end < 4 + 4 * static_cast<size_t>(count)) return false;
      for (unsigned i = 0; visitor && i < count; ++i) visitor->onBye(Read32(p + 4 + 4 * i));
    }
    offset += length;
  }
  return true;
}

unsigned char* Put32(unsigned char* p, uint32_t value) {
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
  return p + 4;
}

void PutHeader(unsigned char* p, unsigned count, unsigned type, size_t length) {
  p[0] = static_cast<unsigned char>(0x80 | count);
  p[1] = static_cast<unsigned char>(type);
  size_t words = length / 4 - 1;
  p[2] = static_cast<unsigned char>(words >> 8);
  p[3] = static_cast<unsigned char>(words);
}

}  // namespace

bool ParseRtcpCompound(const unsigned char* data, size_t size, RtcpVisitor& visitor) {
  if (!Walk(data, size, nullptr)) return false;
  Walk(data, size, &visitor);
  return true;
}

size_t BuildRtcpReceiverReport(unsigned char* buffer, size_t capacity, uint32_t ssrc,
                               const RtcpReportBlock* blocks, unsigned blockCount, const std::string& cname,
                               bool bye) {
  if (blockCount > 31) blockCount = 31;
  size_t cnameLength = cname.size() > 255 ? 255 : cname.size();
  size_t rrLength = 8 + 24 * static_cast<size_t>(blockCount);
  size_t sdesLength = (4 + 4 + 2 + cnameLength + 1 + 3) & ~static_cast<size_t>(3);
  size_t byeLength = bye ? 8 : 0;
  if (!buffer || rrLength + sdesLength + byeLength > capacity) return 0;

  unsigned char* p = buffer;
  PutHeader(p, blockCount, kRR, rrLength);
  p = Put32(p + 4, ssrc);
  for (unsigned i = 0; i < blockCount; ++i) {
    const RtcpReportBlock& block = blocks[i];
    p = Put32(p, block.ssrc);
    p = Put32(p, static_cast<uint32_t>(block.fractionLost) << 24 |
                     (static_cast<uint32_t>(block.cumulativeLost) & 0xFFFFFF));
    p = Put32(p, block.extendedHighestSequence);
    p = Put32(p, block.jitter);
    p = Put32(p, block.lastSR);
    p = Put32(p, block.delaySinceLastSR);
  }
  unsigned char* sdes = p;
  memset(sdes, 0, sdesLength);
  PutHeader(sdes, 1, kSDES, sdesLength);
  Put32(sdes + 4, ssrc);
  sdes[8] = 1;
  sdes[9] = static_cast<unsigned char>(cnameLength);
  memcpy(sdes + 10, cname.data(), cnameLength);
  p = sdes + sdesLength;
  if (bye) {
    PutHeader(p, 1, kBYE, byeLength);
    p = Put32(p + 4, ssrc);
  }
  return static_cast<size_t>(p - buffer);
}
