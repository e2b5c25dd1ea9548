/*
 * Reads and edits MPEG byte buffers by their start codes. Picture headers give the coding type and
 * temporal reference, pack codes bound a frame, and slice codes let MPEGEditFrame cut rows out in
 * place. Most scans read 32-bit big-endian values through MPEGGetCode, so they stop early enough
 * to keep four bytes in bounds.
 */
#include "Common/Mpeg.h"

#include <cstring>

namespace {

const unsigned kPictureStart = 0x00000100;
const unsigned kPackStart = 0x000001BA;
const unsigned kAllChannels = 15;

// A picture header needs the code and the two bytes after it.
long FindPictureHeader(const BYTE* data, unsigned length) {
  if (data == nullptr) return -1;
  // Steps by 4, so a picture code off that alignment is missed. The bound p + 6 <= length keeps
  // the two bytes after the code readable.
  for (unsigned p = 0; p + 6 <= length; p += 4) {
    if (MPEGGetCode(data, p) == kPictureStart) return long(p);
  }
  return -1;
}

struct SliceRows {
  unsigned firstRemoved;
  unsigned end;
};

// Moves the bytes from the end row's start code down over the removed rows.
long RemoveRows(BYTE* data, long length, SliceRows rows) {
  long start = MPEGFindNextCode(data, length, rows.firstRemoved);
  long end = MPEGFindNextCode(data, length, rows.end);
  // If either code is missing (found at length) or they come out of order, the data is left as it
  // is.
  if (start >= length || end >= length || start >= end) return length;
  memmove(data + start, data + end, size_t(length - end));
  return length - (end - start);
}

}  // namespace

eFrameType MPEGCheckFrameType(const BYTE* data, unsigned length) {
  long p = FindPictureHeader(data, length);
  if (p < 0) return FRAME_TYPE_NONE;
  static const eFrameType kByCodingType[4] = {FRAME_TYPE_NONE, FRAME_TYPE_I, FRAME_TYPE_P, FRAME_TYPE_B};
  // Bits 4 and 3 of byte p + 5 pick the type: 0x08 gives 1, which is FRAME_TYPE_I.
  return kByCodingType[(data[p + 5] >> 3) & 3];
}

unsigned MPEGGetTemproalRef(const BYTE* data, unsigned length) {
  long p = FindPictureHeader(data, length);
  if (p < 0) return 0;
  // The value is byte p + 4 shifted left by 2, plus the top two bits of p + 5: 0x01 and 0x40 give
  // 4 + 1 = 5.
  return (unsigned(data[p + 4]) << 2) + (data[p + 5] >> 6);
}

unsigned MPEGGetCode(const BYTE* data, unsigned position) {
  const BYTE* at = data + position;
  return (unsigned(at[0]) << 24) | (unsigned(at[1]) << 16) | (unsigned(at[2]) << 8) | unsigned(at[3]);
}

void MPEGSetCode(BYTE* data, BYTE code) {
  data[0] = 0;
  data[1] = 0;
  data[2] = 1;
  data[3] = code;
}

long MPEGFindNextCode(const BYTE* data, long length, unsigned code) {
  if (data == nullptr) return length;
  for (long i = 0; i + 4 < length; ++i) {
    if (MPEGGetCode(data, unsigned(i)) == code) return i;
  }
  return length;
}

long MPEGFindNextHeader(const BYTE* data, long length, long start, BYTE& code) {
  code = 255;
  if (data == nullptr || start < 0) return -1;
  for (long i = start; i + 2 < length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    if (i + 3 >= length) return -1;
    code = data[i + 3];
    return i;
  }
  return -1;
}

long MPEGParserFrame(const BYTE* data, long length, eFrameType& type) {
  type = length > 0 ? MPEGCheckFrameType(data, unsigned(length)) : FRAME_TYPE_NONE;
  // Counts only data that opens with a pack code and holds a picture. The next pack code at a
  // multiple of 4 ends the frame.
  if (data == nullptr || length <= 4 || MPEGGetCode(data, 0) != kPackStart || type == FRAME_TYPE_NONE) return 0;
  for (long p = 4; p + 4 <= length; p += 4) {
    if (MPEGGetCode(data, unsigned(p)) == kPackStart) return p;
  }
  return length;
}

unsigned MPEGTransferedChannel(long channel, unsigned mask) {
  // Channel 2 on mask 15 gives 11. A channel outside 0 to 4 leaves the mask unchanged, cut to four
  // bits.
  if (channel >= 0 && channel <= 3) mask ^= 1u << channel;
  if (channel == 4) mask = kAllChannels;
  return mask & kAllChannels;
}

long MPEGEditFrame(BYTE* data, long length, long mask) {
  if ((mask & kAllChannels) == kAllChannels) return length;
  // A picture tall enough to have a slice row 36 splits at other rows.
  bool tall = MPEGFindNextCode(data, length, 0x124) < length;
  const SliceRows topHalf = tall ? SliceRows{0x114, 0x124} : SliceRows{0x111, 0x11E};
  const SliceRows bottomHalf = tall ? SliceRows{0x101, 0x112} : SliceRows{0x101, 0x10F};
  // A mask of at most 3 cuts topHalf's rows. A mask mixing low and high bits is left whole, and 4,
  // 8 or 12 cuts bottomHalf's rows.
  if (mask <= 3) return RemoveRows(data, length, topHalf);
  if (mask & 3) return length;
  return RemoveRows(data, length, bottomHalf);
}
