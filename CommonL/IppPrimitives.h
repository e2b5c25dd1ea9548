// The few signal and image primitives of the Intel performance library that
// the code base calls, with the library's types and status values.
#pragma once

#include <cstdint>

typedef unsigned char Ipp8u;
typedef double Ipp64f;
typedef int IppStatus;

typedef struct {
  int width;
  int height;
} IppiSize;

typedef struct {
  int x;
  int y;
  int width;
  int height;
} IppiRect;

enum {
  ippStsNoErr = 0,
  ippStsNoMemErr = -4,
  ippStsSizeErr = -6,
  ippStsNullPtrErr = -8,
  ippStsStepErr = -14,
  ippStsLengthErr = -15,
};

// Offset of the first occurrence of the pattern in the data, or -1, in *index.
IppStatus ippsFind_8u(const Ipp8u* data, int length, const Ipp8u* pattern, int patternLength, int* index);

// Adds every pixel of a width x height image (rows step bytes apart) to *sum;
// the caller clears *sum first.
IppStatus ippiSum_8u_C1R(const Ipp8u* data, int step, IppiSize size, Ipp64f* sum);

// Clears the top bit of the first length bytes; value is not used.
IppStatus ippsAndC_8u_I(Ipp8u value, Ipp8u* buffer, int length);
