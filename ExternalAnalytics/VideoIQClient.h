// The client of a VideoIQ camera. The listener keeps an authenticated request
// to the camera's notification stream open and turns each notification block
// into an event of the active-event table; a second thread receives the
// camera's RTSP metadata stream and turns its object lists into overlay
// objects and "VideoMeta" requests. The rules come from the camera's rule
// list, or from its notification history when the list names none.
#pragma once

#include "Common/VThread.h"
#include "CommonL/CString.h"
#include "ExternalAnalytics/AnalyticsClient.h"

class CFastRequest;
class VideoIQNotificationBlock;

class VideoIQClient : public AnalyticsClient {
 public:
  VideoIQClient() = default;
  ~VideoIQClient() override;

  CString GetDevicePrefix() const override { return "VideoIQ"; }
  int HTTPAuthRequired() const override { return 1; }
  CString GetDeviceIP() const override;
  // Starts the listener and the RTSP thread; the result is the RTSP thread's.
  int StartEventListener(long wParam, void* target) override;
  // Signals both threads; joins neither.
  int StopEventListener() override;
  // Enabled rule names of the rule list (or the history's), one a line.
  int GetRules(CString& text) override;
  unsigned EventListenerProc() override;

  unsigned RTSPProc();
  // Reads the overlay scale of the channel.
  void DetectResolution();
  // The frame callback of the metadata receiver (RTSP thread).
  static void RTSPCallback(void* client, unsigned char* data, unsigned size, unsigned mediaType,
                           unsigned subsession, unsigned timeMs, unsigned short tag);

  unsigned long OverlayScaleWidth() const { return m_scaleWidth; }
  unsigned long OverlayScaleHeight() const { return m_scaleHeight; }

  // The pause before a connection is tried again: one second, doubling up
  // to thirty after every attempt that failed.
  static constexpr unsigned kFirstReconnectDelayMs = 1000;
  static constexpr unsigned kMaxReconnectDelayMs = 30000;

 protected:
  // Waits before a connection is tried again, on the stop event of the
  // thread that asks; false when the stop event ended the wait.
  virtual bool PauseBeforeReconnect(HANDLE stopEvent, unsigned ms);
  // Stops and joins the RTSP thread and the listener; a subclass that
  // overrides the pause calls it in its own destructor.
  void StopAndJoinThreads();

 private:
  // How one connection to the notification stream ended.
  enum class StreamEnd {
    Unreachable,  // no connection
    Refused,      // the camera rejected the credentials
    NoStream,     // any other failed request
    Lost,         // the stream was read until it ended
    Stopped,      // the stop event
  };
  StreamEnd FollowNotificationStream();
  void ReadNotifications(CSimpleSocket& socket);
  void HandleNotification(const VideoIQNotificationBlock& block);
  void ProcessMetadataFrame(const unsigned char* data, unsigned size);
  void AddFrameObject(const unsigned char* object, CFastRequest& request);
  static unsigned StartRTSPThread(void* client);
  // The RTSP thread's stop: its own event, then the session's.
  BOOL SignalRTSPStop();
  void StopAndJoinRTSPThread();
  static void RTSPConnectionLost(void* client);

  CVThread m_rtspThread;
  // Ends one RTSP session: set on every stop of the RTSP thread and when the
  // camera closes the connection, which the thread then follows with a new
  // session after the pause. Made by the first start.
  HANDLE m_hRTSPSessionStop = nullptr;
  unsigned long m_scaleWidth = 0;
  unsigned long m_scaleHeight = 0;
};
