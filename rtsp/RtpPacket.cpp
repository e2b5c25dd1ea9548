#include "rtsp/RtpPacket.h"

namespace {
uint16_t Read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Read32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
}  // namespace

bool ParseRtpHeader(const unsigned char* data, size_t size, RtpHeader& header) {
  if (!data || size < 12 || size > 0xFFFFFFu) return false;
  if ((data[0] >> 6) != 2) return false;
  size_t offset = 12 + 4u * (data[0] & 0x0F);
  if (offset > size) return false;
  if (data[0] & 0x10) {
    if (offset + 4 > size) return false;
    offset += 4 + 4u * Read16(data + offset + 2);
    if (offset > size) return false;
  }
  size_t end = size;
  if (data[0] & 0x20) {
    unsigned padding = data[size - 1];
    if (padding == 0 || padding > end - offset) return false;
    end -= padding;
  }
  header.marker = (data[1] & 0x80) != 0;
  header.payloadType = data[1] & 0x7F;
  header.sequenceNumber = Read16(data + 2);
  header.timestamp = Read32(data + 4);
  header.ssrc = Read32(data + 8);
  header.payloadOffset = static_cast<unsigned>(offset);
  header.payloadSize = static_cast<unsigned>(end - offset);
  return true;
}
