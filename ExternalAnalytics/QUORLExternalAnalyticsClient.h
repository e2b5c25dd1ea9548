/* The host's interface to libQUORLExternalAnalyticsClient.so: plain C
 * functions over opaque handles, nothing else is exported.
 *
 * A client handle (CExternalAnalyticsClient__new) serves one recorder camera
 * channel. Initialize picks the device kind: 0 VideoIQ, 1 UDP Technology,
 * 2 SenTech CrossPoint, 3 UDP Technology (Pelmora KARVO-IP-A), 6 Cpro,
 * 7 Cpro (Pelmora KARVO-IP-B); any other value leaves the handle without a
 * device. Initialize again discards the device with its settings, mappings and
 * threads, so every setting and mapping is put again afterwards. Without a
 * device every put is ignored and every get returns 0 or NULL.
 *
 * On/off settings are on only for the value 1. Any thread may call any
 * function; calls on one handle run one at a time (GetRules runs the device's
 * HTTP requests on the caller's thread). __delete stops and joins every thread
 * of the handle; it must not run while another call on the same handle does.
 *
 * Every char* returned (GetNotificationData, GetRules, get_Username,
 * get_Password, get_DataURL) is a malloc'd copy that belongs to the host,
 * which frees it with free(). __ReleaseMemory frees nothing.
 *
 * A NULL handle is logged ("QUORL Ignored Assert") and answered with 0 or
 * NULL; so is a NULL out pointer of GetRules.
 *
 * The scavenger (CScavenger__*) removes the metadata log's day folders that
 * are older than the retention, at start and then once an hour.
 */
#ifndef QUORL_EXTERNAL_ANALYTICS_CLIENT_H
#define QUORL_EXTERNAL_ANALYTICS_CLIENT_H

#define QUORL_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

QUORL_EXPORT void* CExternalAnalyticsClient__new(void);
QUORL_EXPORT void CExternalAnalyticsClient__delete(void* client);
QUORL_EXPORT void CExternalAnalyticsClient__ReleaseMemory(void* memory);
QUORL_EXPORT void CExternalAnalyticsClient__Initialize(void* client, int deviceType);
/* silent 1: every alarm of the rule carries the silent flag. */
QUORL_EXPORT void CExternalAnalyticsClient__AddRuleMapping(void* client, int quorlRuleId, char* deviceRuleName,
                                                           int silent);
/* target: the window the client's messages would go to (none on Linux). */
QUORL_EXPORT void CExternalAnalyticsClient__StartEventListener(void* client, int wParam, long target);
QUORL_EXPORT void CExternalAnalyticsClient__StopEventListener(void* client);
QUORL_EXPORT int CExternalAnalyticsClient__IsEventListenerRunning(void* client);
QUORL_EXPORT int CExternalAnalyticsClient__IsReceivingEvents(void* client);
QUORL_EXPORT int CExternalAnalyticsClient__IsRecoveringCounterData(void* client);
QUORL_EXPORT char* CExternalAnalyticsClient__GetNotificationData(void* client);
/* 1 when the device gave its rules; *rules receives the text either way
 * (one rule a line), unless the handle has no device. */
QUORL_EXPORT int CExternalAnalyticsClient__GetRules(void* client, char** rules);
QUORL_EXPORT void CExternalAnalyticsClient__StartVideoPlayer(void* client, long window);
QUORL_EXPORT void CExternalAnalyticsClient__StopVideoPlayer(void* client);

#define QUORL_CLIENT_PROPERTY(type, name)                                       \
  QUORL_EXPORT type CExternalAnalyticsClient__get_##name(void* client);        \
  QUORL_EXPORT void CExternalAnalyticsClient__put_##name(void* client, type value);

QUORL_CLIENT_PROPERTY(int, UseUserSettings)
QUORL_CLIENT_PROPERTY(int, AlarmEventSendDelay) /* milliseconds */
QUORL_CLIENT_PROPERTY(int, DeviceType)
QUORL_CLIENT_PROPERTY(int, QuorlCameraNumber)
QUORL_CLIENT_PROPERTY(int, HTTPPort)
QUORL_CLIENT_PROPERTY(int, HTTPSPort)
QUORL_CLIENT_PROPERTY(int, UseHTTPS)
QUORL_CLIENT_PROPERTY(char*, Username)
QUORL_CLIENT_PROPERTY(char*, Password)
QUORL_CLIENT_PROPERTY(int, CollectCounters)
QUORL_CLIENT_PROPERTY(int, CollectStatistics)
QUORL_CLIENT_PROPERTY(int, CollectedDataIsPrivate)
QUORL_CLIENT_PROPERTY(int, DiagnosticMode)
QUORL_CLIENT_PROPERTY(char*, DataURL)
QUORL_CLIENT_PROPERTY(int, DisplayCountersInQuorl)

#undef QUORL_CLIENT_PROPERTY

QUORL_EXPORT void* CScavenger__new(void);
QUORL_EXPORT void CScavenger__delete(void* scavenger);
QUORL_EXPORT void CScavenger__ReleaseMemory(void* memory);
QUORL_EXPORT void CScavenger__Start(void* scavenger);
QUORL_EXPORT void CScavenger__Stop(void* scavenger);

#ifdef __cplusplus
}
#endif

#endif
