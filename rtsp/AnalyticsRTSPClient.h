// The receiver the device clients use for analytics metadata: RTP over the
// RTSP connection first, UDP when the camera refuses it; metadata formats the
// RTP layer does not know arrive as one frame per RTP packet, tagged with the
// packet's sequence number.
#pragma once

#include "rtsp/Live555RtspClient.h"

class AnalyticsRTSPClient : public CLive555RtspClient {
 public:
  // name: kept for the wording of diagnostics (the device clients pass "control").
  AnalyticsRTSPClient(void* context, FrameCallBack callback, char const* name);
  ~AnalyticsRTSPClient() override;

  using CLive555RtspClient::Start;
  // 1 when the session plays, 0 otherwise.
  virtual int Start(char const* url, void* stopEvent);
};
