// The host's video player of a client: on Linux it shows nothing and only
// keeps the camera channel's stream settings and the window it was given.
#pragma once

#include "Common/VThread.h"
#include "CommonL/CString.h"
#include "CommonL/WinTypes.h"
#include "ExternalAnalytics/IPCameraHelper.h"

class AnalyticsMetaProvider;

class AnalyticsVideoPlayer : public CVThread {
 public:
  AnalyticsVideoPlayer(tagEnumIPCameraType cameraType, const CString& address, unsigned rtspPort,
                       const CString& rtspPath, const CString& username, const CString& password,
                       AnalyticsMetaProvider* provider, void* window);
  ~AnalyticsVideoPlayer() override;

  // Stops and joins the player's thread and starts it again.
  BOOL Start();
  void VideoPlayerProc() {}
  void VideoPlayerCallback(void* frame, RECT& area, float scale) {}

  tagEnumIPCameraType CameraType() const { return m_cameraType; }
  const CString& Address() const { return m_address; }
  unsigned RTSPPort() const { return m_rtspPort; }
  const CString& RTSPPath() const { return m_rtspPath; }
  const CString& Username() const { return m_username; }
  const CString& Password() const { return m_password; }
  AnalyticsMetaProvider* Provider() const { return m_provider; }
  void* Window() const { return m_window; }

 private:
  static unsigned StartVideoPlayerThread(void* player) { return 0; }

  tagEnumIPCameraType m_cameraType;
  CString m_address;
  unsigned m_rtspPort;
  CString m_rtspPath;
  CString m_username;
  CString m_password;  // never logged
  AnalyticsMetaProvider* m_provider;  // the device client, not owned
  void* m_window;
};
