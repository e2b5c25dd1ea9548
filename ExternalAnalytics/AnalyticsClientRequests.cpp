// The request channel of a device client: one TCP connection to the
// recorder's local server on the loopback address, kept open between requests
// and replaced after a failed attempt.
#include "Common/FastParser.h"
#include "Common/FastRequest.h"
#include "Common/Registry.h"
#include "Common/RequestFraming.h"
#include "Common/SimpleSocket.h"
#include "CommonL/Wait.h"
#include "ExternalAnalytics/AnalyticsClient.h"

namespace {

const int kRequestAttempts = 3;
const unsigned kRequestTimeOutMs = 5000;
const long kMaxAlarmDelayMs = 5000;
const long kDefaultServerPort = 33801;
const long kExternalAlarmCommand = 133;

// Read for every new connection, so a changed port is picked up.
long ReadServerPort() {
  CRegistry registry;
  registry.ChangeNode("SOFTWARE\\DRX Tech\\ExternalAnalytics", nullptr, 0, KEY_ALL_ACCESS);
  return long(registry.ReadIntValue("VAServerPort", kDefaultServerPort));
}

// How long an alarm waits: until the send delay has passed since the device
// event's own time, never more than 5000 ms from now.
DWORD AlarmWaitMs(long delayMs, CDateTime* eventTime) {
  if (!eventTime || delayMs == 0) return 0;
  CDateTime now;
  now.GetCurrentTimeUTC();
  long elapsed = now.DifferenceInMillis(*eventTime, 0);
  if (delayMs <= 0 || elapsed >= delayMs) return 0;
  // An event stamped in the future (a device clock ahead, or a date far out of
  // range) waits the cap, without the subtraction overflowing.
  if (elapsed < delayMs - kMaxAlarmDelayMs) return DWORD(kMaxAlarmDelayMs);
  return DWORD(delayMs - elapsed);
}

void StartRequest(CFastRequest& request, const char* operation, long ruleId) {
  request.ServerCommand(kExternalAlarmCommand);
  request.AddParam("Operation", operation);
  request.AddParam("RuleID", ruleId);
}

}  // namespace

bool AnalyticsClient::ConnectRequestSocket() {
  m_requestSocket = new CSimpleSocket();
  m_requestSocket->SetTimeOut(kRequestTimeOutMs);
  m_requestSocket->SetPumpingMessages(0);
  if (m_requestSocket->Connect("127.0.0.1", unsigned(ReadServerPort()))) return true;
  DropRequestSocket();
  return false;
}

void AnalyticsClient::DropRequestSocket() {
  delete m_requestSocket;
  m_requestSocket = nullptr;
}

int AnalyticsClient::SendRequestToQuorl(CFastRequest& request) {
  CAutoLock lock(m_requestLock, 1);
  for (int attempt = 0; attempt < kRequestAttempts; ++attempt) {
    if (!m_requestSocket && !ConnectRequestSocket()) continue;
    if (SendRequest(m_requestSocket, &request, 0) > 0) {
      CFastParser reply;
      if (int result = ReceiveParser(m_requestSocket, &reply)) return result;
    }
    DropRequestSocket();
  }
  return 0;
}

// The delay is waited on the listener's stop event before the request lock is
// taken: a stop suppresses the alarm at once, and a delayed alarm does not
// hold up the client's other requests.
int AnalyticsClient::SendAlarmEventToQuorl(const Rule& rule, int alarmed, CDateTime* time, const CString& details) {
  DWORD waitMs = AlarmWaitMs(m_AlarmEventSendDelay, time);
  if (WaitForSingleObject(GetEventListenerStopEvent(), waitMs) != WAIT_TIMEOUT) return 0;
  CFastRequest request;
  StartRequest(request, "AlarmEvent", rule.QuorlRuleID());
  request.AddParam("Alarmed", long(alarmed));
  request.AddParam("Silent", long(rule.Silent()));
  request.AddParam("Details", details);
  return SendRequestToQuorl(request);
}

void AnalyticsClient::SendClearVideoMetaCommandToQuorl() {
  if (m_DiagnosticMode) return;
  CFastRequest request;
  StartRequest(request, "VideoMeta", GetPrimaryQuorlRuleID());
  SendRequestToQuorl(request);
}
