/*
 * Turns each RTP payload into frame pieces, one format object per stream. A caller passes each
 * packet's payload to beginPacket, which checks all of it and records its pieces. It then drains
 * nextPiece until it returns false. Single-piece formats hold one pending piece, and listed
 * formats fill a reusable vector and hand it out by index. If the payload bytes move before every
 * piece is taken, rebase shifts the pieces still pending by the same offset.
 * CreatePayloadFormatForCodec picks a format from the SDP codec name and its fmtp attributes.
 */
#include "rtsp/RtpPayloadFormat.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Big-endian 16-bit value; the caller has already checked that two bytes exist.
unsigned Read16(const unsigned char* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }

// Keeps the piece's offset inside the payload, so a piece at oldBase + 12 ends up at newBase + 12.
void Rebase(RtpPiece& piece, const unsigned char* oldBase, const unsigned char* newBase) {
  piece.data = newBase + (piece.data - oldBase);
}

// Zero-initialising leaves headerSize at 0, so only fragment starts that fill header add bytes in
// front of the data.
RtpPiece Piece(const unsigned char* data, unsigned size, bool startsFrame, bool endsFrame) {
  RtpPiece piece = {};
  piece.data = data;
  piece.size = size;
  piece.startsFrame = startsFrame;
  piece.endsFrame = endsFrame;
  return piece;
}

// Formats whose payload is one piece.
class SinglePieceFormat : public RtpPayloadFormat {
 public:
  // Hands out the stored piece once; later calls return false until beginPacket calls set again.
  bool nextPiece(RtpPiece& piece) override {
    if (!fPending) return false;
    fPending = false;
    piece = fPiece;
    return true;
  }
  // Only a piece not yet handed out still points into the moved payload.
  void rebase(const unsigned char* oldBase, const unsigned char* newBase) override {
    if (fPending) Rebase(fPiece, oldBase, newBase);
  }

 protected:
  void set(const RtpPiece& piece) {
    fPiece = piece;
    fPending = true;
  }

 private:
  RtpPiece fPiece = {};
  bool fPending = false;
};

class WholePayloadFormat : public SinglePieceFormat {
 public:
  // offset bytes at the front of every payload are skipped, as the special RTP offset requires.
  explicit WholePayloadFormat(unsigned offset) : fOffset(offset) {}
  bool beginPacket(const unsigned char* payload, unsigned size, bool) override {
    // A payload shorter than offset drops the packet; an equal size gives an empty piece. With
    // offset 4 and size 10, the piece is 6 bytes at payload + 4.
    if (size < fOffset) return false;
    set(Piece(payload + fOffset, size - fOffset, true, true));
    return true;
  }

 private:
  unsigned fOffset;
};

class MarkerFramedFormat : public SinglePieceFormat {
 public:
  // A packet starts a frame only if the one before carried the marker. For markers 0, 0, 1, the
  // first piece starts a frame, the third ends it, and the next packet starts a new one.
  bool beginPacket(const unsigned char* payload, unsigned size, bool marker) override {
    set(Piece(payload, size, fPreviousEnded, marker));
    fPreviousEnded = marker;
    return true;
  }

 private:
  // Starts true so the very first packet begins a frame.
  bool fPreviousEnded = true;
};

// The pieces of one payload are worked out when it begins, so a malformed
// aggregate is refused before any of it reaches a frame.
class ListedPiecesFormat : public RtpPayloadFormat {
 public:
  bool nextPiece(RtpPiece& piece) override {
    if (fNext >= fPieces.size()) return false;
    piece = fPieces[fNext++];
    return true;
  }
  void rebase(const unsigned char* oldBase, const unsigned char* newBase) override {
    for (size_t i = fNext; i < fPieces.size(); ++i) Rebase(fPieces[i], oldBase, newBase);
  }

 protected:
  // Runs at the start of every beginPacket, so pieces left from an earlier packet are never handed
  // out.
  void clear() {
    fPieces.clear();
    fNext = 0;
  }
  void add(const RtpPiece& piece) { fPieces.push_back(piece); }
  // Aggregated units: a 16-bit size before each unit; every unit must lie
  // inside the payload and hold at least minUnit bytes.
  bool addAggregated(const unsigned char* p, const unsigned char* end, unsigned minUnit, unsigned skipBetween) {
    // For bytes 00 03 a b c 00 01 d with minUnit 1, this yields pieces of 3 and 1 bytes.
    // skipBetween bytes are skipped only between units, never after the last one.
    bool any = false;
    while (p < end) {
      // A single stray byte cannot hold a size field, so the packet is refused.
      if (end - p < 2) return false;
      unsigned unitSize = Read16(p);
      p += 2;
      if (unitSize < minUnit || unitSize > static_cast<unsigned>(end - p)) return false;
      add(Piece(p, unitSize, true, true));
      p += unitSize;
      any = true;
      if (p < end && skipBetween) {
        if (static_cast<unsigned>(end - p) < skipBetween) return false;
        p += skipBetween;
      }
    }
    // A payload holding no units at all, for example an empty aggregate, is refused.
    return any;
  }

 private:
  // Capacity is kept across packets, so steady reception allocates nothing.
  std::vector<RtpPiece> fPieces;
  // Index of the next piece to hand out; clear resets it without freeing capacity.
  size_t fNext = 0;
};

class H264PayloadFormat : public ListedPiecesFormat {
 public:
  bool beginPacket(const unsigned char* payload, unsigned size, bool) override {
    clear();
    if (size < 1) return false;
    // The NAL unit type is in the low five bits of the first byte.
    unsigned type = payload[0] & 0x1F;
    if (type >= 1 && type <= 23) {
      add(Piece(payload, size, true, true));
      return true;
    }
    // STAP-A: skip the one-byte aggregation header; each unit must carry at least its own NAL
    // header byte.
    if (type == 24) return addAggregated(payload + 1, payload + size, 1, 0);
    // FU-A needs the indicator byte, the FU header and at least one data byte.
    if (type == 28) {
      if (size < 3) return false;
      unsigned char fuHeader = payload[1];
      bool start = fuHeader & 0x80;
      bool end = fuHeader & 0x40;
      // A fragment that is both start and end is not a valid FU-A.
      if (start && end) return false;
      RtpPiece piece = Piece(payload + 2, size - 2, start, end);
      // The NAL header is rebuilt from the indicator's top three bits and the FU header's type.
      // Indicator 0x7C with FU header 0x85 gives 0x65.
      if (start) {
        piece.header[0] = static_cast<unsigned char>((payload[0] & 0xE0) | (fuHeader & 0x1F));
        piece.headerSize = 1;
      }
      add(piece);
      return true;
    }
    // STAP-B, MTAPs and FU-B belong to the interleaved mode, which no SDP of
    // ours asks for; type 0 and 30-31 are undefined.
    return false;
  }
};

class H265PayloadFormat : public ListedPiecesFormat {
 public:
  // fDonl holds the DONL byte count, 2 when the stream carries decoding order numbers and 0
  // otherwise.
  explicit H265PayloadFormat(bool withDonl) : fDonl(withDonl ? 2 : 0) {}
  bool beginPacket(const unsigned char* payload, unsigned size, bool) override {
    clear();
    if (size < 3) return false;
    // The H.265 NAL type sits in bits 1 to 6 of the first payload-header byte; a payload must hold
    // the two-byte header plus data.
    unsigned type = (payload[0] >> 1) & 0x3F;
    if (type < 48) {
      add(Piece(payload, size, true, true));
      return true;
    }
    if (type == 48) {
      // Aggregation packet: the first unit may carry a DONL, later ones a DOND.
      if (size < 2 + fDonl) return false;
      // Units are at least 2 bytes, their NAL header. With DONL, a one-byte DOND sits between
      // units.
      return addAggregated(payload + 2 + fDonl, payload + size, 2, fDonl ? 1 : 0);
    }
    if (type == 49) {
      // Payload header (2), FU header (1), then an optional DONL; at least one data byte must
      // follow.
      unsigned headerBytes = 3 + fDonl;
      if (size <= headerBytes) return false;
      unsigned char fuHeader = payload[2];
      bool start = fuHeader & 0x80;
      bool end = fuHeader & 0x40;
      if (start && end) return false;
      RtpPiece piece = Piece(payload + headerBytes, size - headerBytes, start, end);
      if (start) {
        // Keeps the F bit and the top LayerId bit of byte 0 and puts the FU type in bits 1 to 6.
        // Byte 0 of 0x62 with FU header 0x93 gives 0x26, and byte 1 is copied.
        piece.header[0] = static_cast<unsigned char>((payload[0] & 0x81) | ((fuHeader & 0x3F) << 1));
        piece.header[1] = payload[1];
        piece.headerSize = 2;
      }
      add(piece);
      return true;
    }
    return false;  // PACI and reserved types
  }

 private:
  unsigned fDonl;
};

// Reads bit fields of the AU header section, never past its end.
class BitReader {
 public:
  BitReader(const unsigned char* data, unsigned bitCount) : fData(data), fBits(bitCount) {}
  // Reads most-significant bit first. Reading 3 bits of 0xA0 gives 5. A width of 0 succeeds with
  // 0. A failed read leaves the position unchanged.
  bool read(unsigned width, unsigned& value) {
    // fBits - fPosition cannot underflow, because fPosition never passes fBits.
    if (width > 32 || fBits - fPosition < width) return false;
    value = 0;
    for (unsigned i = 0; i < width; ++i, ++fPosition)
      value = value << 1 | ((fData[fPosition / 8] >> (7 - fPosition % 8)) & 1);
    return true;
  }
  bool atEnd() const { return fPosition == fBits; }

 private:
  const unsigned char* fData;
  unsigned fBits;
  unsigned fPosition = 0;
};

class Mpeg4GenericFormat : public ListedPiecesFormat {
 public:
  Mpeg4GenericFormat(unsigned sizeLength, unsigned indexLength, unsigned indexDeltaLength)
      : fSizeLength(sizeLength), fIndexLength(indexLength), fIndexDeltaLength(indexDeltaLength) {}

  // RFC 3640 mode: two bytes give the AU header section's length in bits, rounded up to whole
  // bytes. The access units follow in order. With 16-bit headers for two units, headerBits is 32,
  // and the data starts at payload + 6.
  bool beginPacket(const unsigned char* payload, unsigned size, bool marker) override {
    clear();
    if (fSizeLength == 0) {
      add(Piece(payload, size, true, true));
      return true;
    }
    if (size < 2) return false;
    unsigned headerBits = Read16(payload);
    unsigned headerBytes = (headerBits + 7) / 8;
    if (headerBits == 0 || 2 + headerBytes > size) return false;
    const unsigned char* data = payload + 2 + headerBytes;
    unsigned dataLeft = size - 2 - headerBytes;
    BitReader headers(payload + 2, headerBits);
    bool first = true;
    // The headers must fill the section exactly; leftover bits that do not form a whole header
    // fail the read and drop the packet.
    while (!headers.atEnd()) {
      unsigned auSize = 0, index = 0;
      // Only the first header carries a full index and later ones a delta; the values are read to
      // step past them and are otherwise unused.
      if (!headers.read(fSizeLength, auSize) || !headers.read(first ? fIndexLength : fIndexDeltaLength, index))
        return false;
      if (auSize > dataLeft) {
        // One access unit larger than the packet: a fragment, ended by the
        // marker bit (RFC 3640 section 3.2.3); it must be the only one.
        if (!first || !headers.atEnd()) return false;
        // fFragmentEnded is true after a whole unit or a marked fragment, so only the first
        // fragment of a unit starts a frame.
        add(Piece(data, dataLeft, fFragmentEnded, marker));
        fFragmentEnded = marker;
        return true;
      }
      add(Piece(data, auSize, true, true));
      fFragmentEnded = true;
      data += auSize;
      dataLeft -= auSize;
      first = false;
    }
    return true;
  }

 private:
  unsigned fSizeLength, fIndexLength, fIndexDeltaLength;
  bool fFragmentEnded = true;
};

// Reads a decimal fmtp value. Empty text, trailing characters or anything above 32 gives fallback;
// 32 is the widest field BitReader can read. Thus "13" gives 13, and "40" gives 0, which for
// sizelength means whole-payload units.
unsigned NumberOr(const std::string& text, unsigned fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  unsigned long value = strtoul(text.c_str(), &end, 10);
  if (*end != '\0' || value > 32) return fallback;
  return static_cast<unsigned>(value);
}

}  // namespace

std::unique_ptr<RtpPayloadFormat> CreateWholePayloadFormat(unsigned offset) {
  return std::make_unique<WholePayloadFormat>(offset);
}
std::unique_ptr<RtpPayloadFormat> CreateMarkerFramedFormat() { return std::make_unique<MarkerFramedFormat>(); }
std::unique_ptr<RtpPayloadFormat> CreateH264PayloadFormat() { return std::make_unique<H264PayloadFormat>(); }
std::unique_ptr<RtpPayloadFormat> CreateH265PayloadFormat(bool withDonl) {
  return std::make_unique<H265PayloadFormat>(withDonl);
}
std::unique_ptr<RtpPayloadFormat> CreateMpeg4GenericFormat(unsigned sizeLength, unsigned indexLength,
                                                           unsigned indexDeltaLength) {
  return std::make_unique<Mpeg4GenericFormat>(sizeLength, indexLength, indexDeltaLength);
}

// Names are compared exactly, so they must already be upper case. H.265 turns on DONL handling
// when sprop-max-don-diff is present and not "0". Missing MPEG4-GENERIC lengths read as 0.
std::unique_ptr<RtpPayloadFormat> CreatePayloadFormatForCodec(
    const std::string& codecName, const std::function<std::string(const char*)>& attribute,
    int specialRTPOffset) {
  if (codecName == "H264") return CreateH264PayloadFormat();
  if (codecName == "H265") {
    std::string maxDonDiff = attribute("sprop-max-don-diff");
    return CreateH265PayloadFormat(!maxDonDiff.empty() && maxDonDiff != "0");
  }
  if (codecName == "MPEG4-GENERIC")
    return CreateMpeg4GenericFormat(NumberOr(attribute("sizelength"), 0), NumberOr(attribute("indexlength"), 0),
                                    NumberOr(attribute("indexdeltalength"), 0));
  if (codecName == "MP4V-ES" || codecName == "VND.ONVIF.METADATA") return CreateMarkerFramedFormat();
  // Formats whose packets each carry whole frames (or that are passed on as
  // received): audio of RFC 3551 and the other common video formats.
  static const char* const kWholePayloadCodecs[] = {
      "PCMU", "PCMA", "L8", "L16", "L20", "L24", "G722", "G723", "G728", "G729", "GSM", "DVI4", "LPC",
      "QCELP", "CN", "G726-16", "G726-24", "G726-32", "G726-40", "AMR", "AMR-WB", "MPA", "MP4A-LATM",
      "OPUS", "SPEEX", "ILBC", "JPEG", "MJPEG", "H261", "H263-1998", "H263-2000", "MPV", "MP2T", "VP8", "VP9"};
  for (const char* known : kWholePayloadCodecs)
    if (codecName == known) return CreateWholePayloadFormat(0);
  // Callers must handle NULL for an unknown codec with a negative offset.
  if (specialRTPOffset < 0) return nullptr;
  return CreateWholePayloadFormat(static_cast<unsigned>(specialRTPOffset));
}
