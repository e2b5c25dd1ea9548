#include "Common/SocketConnectHelper.h"

#include "CommonL/Handle.h"

HANDLE CSocketConnectHelper::c_hSemaphore = nullptr;
CSocketConnectHelper CSocketConnectHelper::c_oSocketConnectHelper;

CSocketConnectHelper::~CSocketConnectHelper() {
  if (c_hSemaphore) CloseHandle(c_hSemaphore);
  c_hSemaphore = nullptr;
}

int CSocketConnectHelper::Lock(HANDLE stop, long ms) { return 1; }
void CSocketConnectHelper::Unlock() {}
int CSocketConnectHelper::GetHalfOpenLimitXP() { return 10; }
int CSocketConnectHelper::LoadFile(char* path, unsigned char*& data) { return 0; }
int CSocketConnectHelper::GetTcpDriverVersion(char* path, char* version) { return 0; }
