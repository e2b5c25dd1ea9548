// Small integer helpers: bit tests, signs, and big-endian packing of integers
// into byte buffers (the order devices and files use on the wire).
#pragma once

#include "CommonL/WinTypes.h"

// value AND (1 << bit): non-zero when set, not reduced to 1. A bit number
// outside 0..31 is never set.
unsigned IsBitSet(unsigned value, int bit);

int Sign(int value);
int Sign(long value);
long abs64(long value);

// The low 16 or 32 bits of value, most significant byte first.
void PackIntInto2Bytes(BYTE* out, unsigned value);
void PackIntInto4Bytes(BYTE* out, unsigned value);
// The low byte of each value, in argument order.
void PackIntInto8Bytes(BYTE* out, int v0, int v1, int v2, int v3, int v4, int v5, int v6, int v7);

unsigned ReadIntFrom2Bytes(const BYTE* in);
unsigned ReadIntFrom4Bytes(const BYTE* in);
