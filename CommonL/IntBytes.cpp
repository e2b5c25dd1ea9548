/*
 * Packs and reads big-endian integers through two shared loops, alongside small bit and sign
 * helpers.
 */
#include "CommonL/IntBytes.h"

namespace {

void PackBigEndian(BYTE* out, unsigned value, int bytes) {
  // Fills from the last byte backwards while shifting, so 0x1234 packed into two bytes gives 0x12,
  // 0x34.
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[i] = static_cast<BYTE>(value);
}

unsigned ReadBigEndian(const BYTE* in, int bytes) {
  unsigned value = 0;
  // Each new byte shifts the earlier ones up; four bytes fill all 32 bits of the unsigned result.
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

// The range check keeps the shift defined when the bit number is bad.
unsigned IsBitSet(unsigned value, int bit) { return bit >= 0 && bit < 32 ? value & (1u << bit) : 0; }

// Subtracting the two comparisons gives -1, 0 or 1.
int Sign(int value) { return (value > 0) - (value < 0); }

int Sign(long value) { return (value > 0) - (value < 0); }

long abs64(long value) { return value < 0 ? -value : value; }

void PackIntInto2Bytes(BYTE* out, unsigned value) { PackBigEndian(out, value, 2); }

void PackIntInto4Bytes(BYTE* out, unsigned value) { PackBigEndian(out, value, 4); }

void PackIntInto8Bytes(BYTE* out, int v0, int v1, int v2, int v3, int v4, int v5, int v6, int v7) {
  const int values[8] = {v0, v1, v2, v3, v4, v5, v6, v7};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<BYTE>(values[i]);
}

unsigned ReadIntFrom2Bytes(const BYTE* in) { return ReadBigEndian(in, 2); }

unsigned ReadIntFrom4Bytes(const BYTE* in) { return ReadBigEndian(in, 4); }
