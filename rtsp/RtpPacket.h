// The fixed RTP header (RFC 3550 section 5.1), read from a byte range with
// every length checked against the packet.
#pragma once

#include <cstddef>
#include <cstdint>

struct RtpHeader {
  bool marker;
  uint8_t payloadType;
  uint16_t sequenceNumber;
  uint32_t timestamp;
  uint32_t ssrc;
  // Where the payload lies in the packet, after CSRCs and header extension and
  // before the padding.
  unsigned payloadOffset;
  unsigned payloadSize;
};

// False for anything that is not a well-formed RTP version 2 packet: shorter
// than its header, CSRC list or extension running past the end, padding count
// of 0 or larger than what is left.
bool ParseRtpHeader(const unsigned char* data, size_t size, RtpHeader& header);

// Signed distance from b to a in sequence-number space (a - b, wrap aware).
inline int16_t SequenceDistance(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }
