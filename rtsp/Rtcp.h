// RTCP compound packets (RFC 3550 section 6), read from and written to byte
// ranges apart from any socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtsp/RtpReception.h"

struct RtcpSenderInfo {
  uint32_t ssrc;
  uint32_t ntpSeconds, ntpFraction;
  uint32_t rtpTimestamp;
  uint32_t packetCount, octetCount;
};

// What a compound packet says, packet by packet.
class RtcpVisitor {
 public:
  virtual ~RtcpVisitor() = default;
  virtual void onSenderReport(const RtcpSenderInfo& info, unsigned reportBlocks) {}
  virtual void onReceiverReport(uint32_t ssrc, unsigned reportBlocks) {}
  virtual void onCname(uint32_t ssrc, const char* cname, size_t length) {}
  virtual void onBye(uint32_t ssrc) {}
};

// Checks the whole compound packet first (version 2 throughout, lengths that
// add up exactly, report counts and SDES items inside their packets, padding
// only on the last) and visits nothing when any of it is malformed.
bool ParseRtcpCompound(const unsigned char* data, size_t size, RtcpVisitor& visitor);

// A receiver report with the given blocks (at most 31), an SDES with the
// CNAME (cut to 255 bytes) and, when bye is set, a BYE. Returns the bytes
// written, 0 when they would not fit.
size_t BuildRtcpReceiverReport(unsigned char* buffer, size_t capacity, uint32_t ssrc,
                               const RtcpReportBlock* blocks, unsigned blockCount, const std::string& cname,
                               bool bye);
