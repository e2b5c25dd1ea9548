#include <unistd.h>

#include <cmath>

#include "Common/Tool.h"

int Tool::CommonDivisor(int a, int b) {
  // In 64 bits, so that INT_MIN % -1 cannot trap.
  long long x = a, y = b;
  while (y != 0) {
    long long rest = x % y;
    x = y;
    y = rest;
  }
  return int(x);
}

int Tool::CommonMultiple(int a, int b) {
  if (b == 0) return 0;
  // Wraps to int like the int arithmetic it stands for, without overflowing.
  return int(static_cast<long long>(a) * b / CommonDivisor(a, b));
}

long Tool::GetSysPageSize() { return sysconf(_SC_PAGESIZE); }

bool Tool::IsDoubleEqual(double a, double b, double tolerance) { return std::fabs(a - b) < tolerance; }
