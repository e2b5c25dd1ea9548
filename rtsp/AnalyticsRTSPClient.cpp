#include "rtsp/AnalyticsRTSPClient.h"

#include <cstdlib>
#include <cstring>

AnalyticsRTSPClient::AnalyticsRTSPClient(void* context, FrameCallBack callback, char const* name)
    : CLive555RtspClient(context, callback, 1) {
  m_specialRTPOffset = 0;
  m_name = name ? strdup(name) : nullptr;
}

AnalyticsRTSPClient::~AnalyticsRTSPClient() { ShutDown(); }

int AnalyticsRTSPClient::Start(char const* url, void* stopEvent) {
  StartForm form;
  form.connectLock = True;
  form.backChannel = False;
  form.describeAttempts = 1;
  form.channel = 1;
  form.reorderingThresholdUs = 50000;
  form.nameSelectsSubsession = False;
  form.analyticsCodes = True;
  form.transportFallback = True;
  return StartSession(url, stopEvent, form);
}
