// The limiter of half-open connections. Only some Windows TCP stacks needed
// one; on this platform the semaphore is never created and nothing waits.
#pragma once

#include "CommonL/WinTypes.h"

class CSocketConnectHelper {
 public:
  CSocketConnectHelper() = default;
  ~CSocketConnectHelper();
  CSocketConnectHelper(const CSocketConnectHelper&) = delete;
  CSocketConnectHelper& operator=(const CSocketConnectHelper&) = delete;

  // 1 at once while there is no semaphore (always here).
  static int Lock(HANDLE stop, long ms);
  static void Unlock();
  static int GetHalfOpenLimitXP();
  static int LoadFile(char* path, unsigned char*& data);
  static int GetTcpDriverVersion(char* path, char* version);

  static HANDLE c_hSemaphore;

 private:
  static CSocketConnectHelper c_oSocketConnectHelper;
};
