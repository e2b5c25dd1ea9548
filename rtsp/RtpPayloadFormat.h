// Payload formats: how the payload of each RTP packet becomes the bytes of
// frames. A format validates a whole payload first (a hostile packet is
// dropped, never read past) and then hands out its pieces in order; the RTP
// source appends each piece to the frame being built.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct RtpPiece {
  unsigned char header[2];  // bytes rebuilt in front of data (a fragmented NAL unit's header)
  unsigned headerSize;
  const unsigned char* data;
  unsigned size;
  bool startsFrame;  // a fragment that continues a frame is dropped when none is in progress
  bool endsFrame;
};

class RtpPayloadFormat {
 public:
  virtual ~RtpPayloadFormat() = default;
  // A new payload; false drops the whole packet.
  virtual bool beginPacket(const unsigned char* payload, unsigned size, bool marker) = 0;
  // The next piece of the current payload; false when there is none.
  virtual bool nextPiece(RtpPiece& piece) = 0;
  // The current payload was copied from oldBase to newBase: pieces still to
  // come must point into the copy.
  virtual void rebase(const unsigned char* oldBase, const unsigned char* newBase) = 0;
};

// Whole payload (from offset) as one frame per packet: audio, unknown formats.
std::unique_ptr<RtpPayloadFormat> CreateWholePayloadFormat(unsigned offset = 0);
// Frames end at the RTP marker bit: ONVIF metadata, MPEG-4 visual (RFC 3016).
std::unique_ptr<RtpPayloadFormat> CreateMarkerFramedFormat();
// H.264 (RFC 6184, non-interleaved mode): single NAL units, STAP-A, FU-A.
std::unique_ptr<RtpPayloadFormat> CreateH264PayloadFormat();
// H.265 (RFC 7798): single NAL units, aggregation and fragmentation units;
// withDonl when sprop-max-don-diff is above 0.
std::unique_ptr<RtpPayloadFormat> CreateH265PayloadFormat(bool withDonl);
// MPEG-4 elementary streams (RFC 3640): AU headers of sizeLength,
// indexLength and indexDeltaLength bits (from fmtp); sizeLength 0 means the
// payload is one access unit without headers.
std::unique_ptr<RtpPayloadFormat> CreateMpeg4GenericFormat(unsigned sizeLength, unsigned indexLength,
                                                           unsigned indexDeltaLength);

// The format for an SDP codec name (upper case) with its fmtp attributes
// (attribute(name) gives "" when absent). Codecs this layer does not know get
// the whole-payload format at specialRTPOffset when it is 0 or more, and NULL
// when it is negative.
std::unique_ptr<RtpPayloadFormat> CreatePayloadFormatForCodec(
    const std::string& codecName, const std::function<std::string(const char*)>& attribute,
    int specialRTPOffset);
