// The process-wide lock around host-name lookups: gethostbyname() returns a
// static record, so every lookup of the socket classes runs under it.
#pragma once

#include "CommonL/Locks.h"

class CWSAHelper {
 public:
  CWSAHelper();
  ~CWSAHelper();
  CWSAHelper(const CWSAHelper&) = delete;
  CWSAHelper& operator=(const CWSAHelper&) = delete;

  static void Lock();
  static void Unlock();

  // Created by c_oWSAHelper at load time, NULL again after unload.
  static CRITICAL_SECTION* m_pcsGetHostByName;

 private:
  static CWSAHelper c_oWSAHelper;
};

// The first IPv4 address of a host name or dotted address, in host byte
// order, looked up under the lock. False when the name does not resolve.
bool ResolveHostIPv4(const char* name, unsigned* address);
