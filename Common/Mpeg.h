// MPEG-1/2 video and program streams addressed by their start codes
// (00 00 01 and a code byte).
#pragma once

#include "CommonL/WinTypes.h"

// Picture coding types as the frame reader stores them.
enum eFrameType {
  FRAME_TYPE_NONE = 0,
  FRAME_TYPE_P = 2,
  FRAME_TYPE_B = 3,
  FRAME_TYPE_I = 5,
};

// The coding type of the first picture start code at a multiple of 4.
eFrameType MPEGCheckFrameType(const BYTE* data, unsigned length);
// The 10-bit temporal reference of that picture; 0 when there is none.
unsigned MPEGGetTemproalRef(const BYTE* data, unsigned length);

// The big-endian 32-bit value at position; the caller keeps it in bounds.
unsigned MPEGGetCode(const BYTE* data, unsigned position);
// Writes 00 00 01 and the code byte (4 bytes).
void MPEGSetCode(BYTE* data, BYTE code);

// The first position from 0 to length - 5 holding the 32-bit code; the length
// when there is none.
long MPEGFindNextCode(const BYTE* data, long length, unsigned code);
// The first 00 00 01 at or after start, with the byte after it in code;
// -1 and code 255 when there is none or that byte lies beyond the data.
long MPEGFindNextHeader(const BYTE* data, long length, long start, BYTE& code);

// The length of the pack the data begins with, its picture type in type; 0
// when the data does not begin with a pack holding a picture.
long MPEGParserFrame(const BYTE* data, long length, eFrameType& type);

// Toggles a channel's bit of a 4-channel mask; channel 4 selects all four.
unsigned MPEGTransferedChannel(long channel, unsigned mask);

// Removes in place the slice rows of the picture half that the mask leaves
// out; returns the new length.
long MPEGEditFrame(BYTE* data, long length, long mask);
