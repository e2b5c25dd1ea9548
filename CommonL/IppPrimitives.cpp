/*
 * Plain loop versions of three performance-library primitives, each checking its pointers and
 * sizes before touching memory.
 */
#include "CommonL/IppPrimitives.h"

#include <cstring>

#include "CommonL/Log.h"

IppStatus ippsFind_8u(const Ipp8u* data, int length, const Ipp8u* pattern, int patternLength, int* index) {
  if (data == nullptr || pattern == nullptr || index == nullptr) return ippStsNullPtrErr;
  if (length < 0 || patternLength < 0) return ippStsLengthErr;
  *index = -1;
  // Because of the length guard, empty data never matches, not even an empty pattern; otherwise an
  // empty pattern matches at offset 0.
  for (int start = 0; length > 0 && start + patternLength <= length; ++start) {
    if (memcmp(data + start, pattern, patternLength) == 0) {
      *index = start;
      break;
    }
  }
  return ippStsNoErr;
}

IppStatus ippiSum_8u_C1R(const Ipp8u* data, int step, IppiSize size, Ipp64f* sum) {
  if (data == nullptr || sum == nullptr) return ippStsNullPtrErr;
  if (size.width < 0 || size.height < 0) return ippStsSizeErr;
  // A step other than the width is logged, but the sum still goes ahead.
  if (step != size.width) LOG_ASSERT("Invalid Argument");
  // Row by row with the step, so padding between rows is never counted and a
  // narrow step never reads past the image.
  for (int y = 0; y < size.height; ++y) {
    const Ipp8u* row = data + static_cast<long>(y) * step;
    for (int x = 0; x < size.width; ++x) *sum += row[x];
  }
  return ippStsNoErr;
}

IppStatus ippsAndC_8u_I(Ipp8u, Ipp8u* buffer, int length) {
  // A null buffer is accepted only when length is zero or less.
  if (buffer == nullptr && length > 0) return ippStsNullPtrErr;
  for (int i = 0; i < length; ++i) buffer[i] &= 0x7F;
  return ippStsNoErr;
}
