#include "ExternalAnalytics/ReconnectBackOff.h"

#include <algorithm>

#include "CommonL/Wait.h"

ReconnectBackOff::WaitFunction& ReconnectBackOff::Waiter() {
  static WaitFunction waiter = WaitForSingleObject;
  return waiter;
}

bool ReconnectBackOff::Wait(HANDLE stopEvent) {
  DWORD delay = m_delayMs;
  m_delayMs = std::min(kMaxDelayMs, m_delayMs * 2);
  return Waiter()(stopEvent, delay) == WAIT_TIMEOUT;
}
