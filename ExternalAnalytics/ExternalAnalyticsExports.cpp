// The client functions of the host's interface: each checks its handle and
// forwards to the facade method of the same name.
#include <new>

#include "CommonL/Log.h"
#include "ExternalAnalytics/ExternalAnalyticsClient.h"
#include "ExternalAnalytics/QUORLExternalAnalyticsClient.h"

namespace {
const char kSource[] = "libQUORLExternalAnalyticsClient";

// The facade of a handle, or NULL (logged with the export's name).
CExternalAnalyticsClient* Facade(void* handle, const char* function) {
  if (!handle) LogOutputLevel(LOGLEVEL_ERROR, kSource, __LINE__, function, "QUORL Ignored Assert");
  return static_cast<CExternalAnalyticsClient*>(handle);
}
}  // namespace

#define FACADE_OR_RETURN(handle, result)                    \
  CExternalAnalyticsClient* facade = Facade(handle, __func__); \
  if (!facade) return result;

extern "C" {

// No exception crosses into the host: without memory the handle is NULL.
void* CExternalAnalyticsClient__new(void) { return new (std::nothrow) CExternalAnalyticsClient; }

void CExternalAnalyticsClient__delete(void* client) {
  FACADE_OR_RETURN(client, );
  delete facade;
}

// Returned strings belong to the host, which may already have freed them
// itself: freeing here could free twice.
void CExternalAnalyticsClient__ReleaseMemory(void* memory) { Facade(memory, __func__); }

void CExternalAnalyticsClient__Initialize(void* client, int deviceType) {
  FACADE_OR_RETURN(client, );
  facade->Initialize(tagAnalyticsDeviceType(unsigned(deviceType)));
}

void CExternalAnalyticsClient__AddRuleMapping(void* client, int quorlRuleId, char* deviceRuleName, int silent) {
  FACADE_OR_RETURN(client, );
  facade->AddRuleMapping(quorlRuleId, deviceRuleName, silent == 1 ? 1 : 0);
}

void CExternalAnalyticsClient__StartEventListener(void* client, int wParam, long target) {
  FACADE_OR_RETURN(client, );
  facade->StartEventListener(wParam, reinterpret_cast<void*>(target));
}

void CExternalAnalyticsClient__StopEventListener(void* client) {
  FACADE_OR_RETURN(client, );
  facade->StopEventListener();
}

#define FACADE_QUERY(type, name)                   \
  type CExternalAnalyticsClient__##name(void* client) { \
    FACADE_OR_RETURN(client, 0);                   \
    type result = 0;                               \
    facade->name(&result);                         \
    return result;                                 \
  }

FACADE_QUERY(int, IsEventListenerRunning)
FACADE_QUERY(int, IsReceivingEvents)
FACADE_QUERY(int, IsRecoveringCounterData)
FACADE_QUERY(char*, GetNotificationData)

int CExternalAnalyticsClient__GetRules(void* client, char** rules) {
  FACADE_OR_RETURN(client, 0);
  // The host's storage is written in every case that has a device client.
  if (!Facade(rules, __func__)) return 0;
  int result = 0;
  facade->GetRules(rules, &result);
  return result;
}

void CExternalAnalyticsClient__StartVideoPlayer(void* client, long window) {
  FACADE_OR_RETURN(client, );
  facade->StartVideoPlayer(window);
}

void CExternalAnalyticsClient__StopVideoPlayer(void* client) {
  FACADE_OR_RETURN(client, );
  facade->StopVideoPlayer();
}

// hostType: what crosses the boundary; facadeType: what the facade keeps.
#define CLIENT_PROPERTY(hostType, facadeType, name)                        \
  hostType CExternalAnalyticsClient__get_##name(void* client) {           \
    FACADE_OR_RETURN(client, 0);                                          \
    facadeType result{};                                                  \
    facade->get_##name(&result);                                          \
    return static_cast<hostType>(result);                                           \
  }                                                                       \
  void CExternalAnalyticsClient__put_##name(void* client, hostType value) { \
    FACADE_OR_RETURN(client, );                                           \
    facade->put_##name(static_cast<facadeType>(value));                             \
  }

CLIENT_PROPERTY(int, int, UseUserSettings)
CLIENT_PROPERTY(int, long, AlarmEventSendDelay)
CLIENT_PROPERTY(int, long, QuorlCameraNumber)
CLIENT_PROPERTY(int, long, HTTPPort)
CLIENT_PROPERTY(int, long, HTTPSPort)
CLIENT_PROPERTY(int, int, UseHTTPS)
CLIENT_PROPERTY(int, int, CollectCounters)
CLIENT_PROPERTY(int, int, CollectStatistics)
CLIENT_PROPERTY(int, int, CollectedDataIsPrivate)
CLIENT_PROPERTY(int, int, DiagnosticMode)
CLIENT_PROPERTY(int, int, DisplayCountersInQuorl)

CLIENT_PROPERTY(int, tagAnalyticsDeviceType, DeviceType)
CLIENT_PROPERTY(char*, char*, Username)
CLIENT_PROPERTY(char*, char*, Password)
CLIENT_PROPERTY(char*, char*, DataURL)

}  // extern "C"
