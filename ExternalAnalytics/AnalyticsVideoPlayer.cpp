#include "ExternalAnalytics/AnalyticsVideoPlayer.h"

AnalyticsVideoPlayer::AnalyticsVideoPlayer(tagEnumIPCameraType cameraType, const CString& address,
                                           unsigned rtspPort, const CString& rtspPath, const CString& username,
                                           const CString& password, AnalyticsMetaProvider* provider, void* window)
    : m_cameraType(cameraType),
      m_address(address),
      m_rtspPort(rtspPort),
      m_rtspPath(rtspPath),
      m_username(username),
      m_password(password),
      m_provider(provider),
      m_window(window) {}

AnalyticsVideoPlayer::~AnalyticsVideoPlayer() { StopThread(); }

BOOL AnalyticsVideoPlayer::Start() {
  StopThread();
  return StartThread(StartVideoPlayerThread, this, 4, "QUORL");
}
