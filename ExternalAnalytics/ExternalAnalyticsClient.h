// The facade behind one client handle of the host: it owns at most one device
// client, chosen by the device type, and at most one video player. Every
// method runs under one recursive mutex and returns 0; without a device client
// setters and operations do nothing and getters leave the caller's value.
#pragma once

#include "CommonL/Locks.h"
#include "ExternalAnalytics/DeviceClientFactory.h"

class AnalyticsClient;
class AnalyticsVideoPlayer;

#define FACADE_PROPERTY(getType, putType, name) \
  int get_##name(getType* value);               \
  int put_##name(putType value);

class CExternalAnalyticsClient {
 public:
  CExternalAnalyticsClient();
  // Stops and joins the player, then the device client with all its threads.
  ~CExternalAnalyticsClient();
  CExternalAnalyticsClient(const CExternalAnalyticsClient&) = delete;
  CExternalAnalyticsClient& operator=(const CExternalAnalyticsClient&) = delete;

  int Initialize(tagAnalyticsDeviceType type);
  // A NULL name maps the empty name.
  int AddRuleMapping(long quorlRuleId, const char* deviceRuleName, int silent);
  int StartEventListener(long wParam, void* target);
  int StopEventListener();
  int IsEventListenerRunning(int* running);
  int IsReceivingEvents(int* receiving);
  int IsRecoveringCounterData(int* recovering);
  // *data: a heap copy for the host.
  int GetNotificationData(char** data);
  // Runs the device's requests on the caller's thread; *rules gets a heap copy
  // of whatever text the device client produced, *result 1 when it succeeded.
  int GetRules(char** rules, int* result);
  int StartVideoPlayer(long window);
  int StopVideoPlayer();
  // The current player, for tests of what the facade gave it.
  const AnalyticsVideoPlayer* VideoPlayer() const { return m_player; }

  FACADE_PROPERTY(int, int, UseUserSettings)
  FACADE_PROPERTY(long, long, AlarmEventSendDelay)
  FACADE_PROPERTY(tagAnalyticsDeviceType, tagAnalyticsDeviceType, DeviceType)
  FACADE_PROPERTY(long, long, QuorlCameraNumber)
  FACADE_PROPERTY(long, long, HTTPPort)
  FACADE_PROPERTY(long, long, HTTPSPort)
  FACADE_PROPERTY(int, int, UseHTTPS)
  FACADE_PROPERTY(char*, const char*, Username)
  FACADE_PROPERTY(char*, const char*, Password)
  FACADE_PROPERTY(int, int, CollectCounters)
  FACADE_PROPERTY(int, int, CollectStatistics)
  FACADE_PROPERTY(int, int, CollectedDataIsPrivate)
  FACADE_PROPERTY(int, int, DiagnosticMode)
  FACADE_PROPERTY(char*, const char*, DataURL)
  FACADE_PROPERTY(int, int, DisplayCountersInQuorl)

 private:
  // Runs action(device client) under the mutex when there is a client.
  template <class Action>
  int WithClient(Action action);
  void DestroyDevice();

  AnalyticsClient* m_client = nullptr;
  AnalyticsVideoPlayer* m_player = nullptr;
  CRITICAL_SECTION m_lock;
};

#undef FACADE_PROPERTY
