// The RTSP receiver: one session attempt to a camera on its owner's thread.
// The owner sets credentials, the first RTP client port and the stream
// filters, calls Start with the camera's URL and its thread's stop event,
// calls Run when Start returned 1, and deletes the receiver, which tears the
// session down. Every frame of the chosen media reaches the owner's callback
// on that thread with its media-type code, subsession index, time and tag.
//
// Run returns only when the stop event is signalled: a camera that goes away
// mid-session (connection closed, end of stream, RTCP BYE, a refused PLAY)
// leaves the receiver running without frames. A closed or reset connection
// is told to the owner at once through the connection-lost callback; the
// rest it notices by the frames it stops getting.
#pragma once

#include "rtsp/BasicTaskScheduler.h"
#include "rtsp/DebugUsageEnvironment.h"
#include "rtsp/MediaSession.h"
#include "rtsp/MemorySink.h"
#include "rtsp/RTSPClient.h"

// Codes of the frame callback's media type.
enum FrameMediaType : unsigned {
  FRAME_MEDIA_H264 = 0,
  FRAME_MEDIA_MPEG4 = 1,
  FRAME_MEDIA_G726_16 = 2,
  FRAME_MEDIA_PCMU = 3,
  FRAME_MEDIA_PCMA = 4,
  FRAME_MEDIA_L16 = 5,
  FRAME_MEDIA_G726_32 = 6,
  FRAME_MEDIA_METADATA = 98,
  FRAME_MEDIA_ONVIF_METADATA = 107,
};

class CLive555RtspClient {
 public:
  static char const* const PROGRAM_NAME;   // "Quorl DVR": the RTSP User-Agent
  static char const* const PROTOCOL_NAME;  // "RTSP"

  // preferredTransport: 1 RTP over the RTSP connection, 0 RTP over UDP.
  CLive555RtspClient(void* context, FrameCallBack callback, int preferredTransport);
  virtual ~CLive555RtspClient();
  CLive555RtspClient(const CLive555RtspClient&) = delete;
  CLive555RtspClient& operator=(const CLive555RtspClient&) = delete;

  // 1 when the session plays, 0 otherwise. The general form: the back
  // channel when enabled, a second DESCRIBE, video and audio codes of its own.
  virtual int Start(char const* url, void* stopEvent, long channel);
  // Runs the session until the stop event given to Start is signalled.
  void Run();

  // Called (with the constructor's context, on the owner's thread) when the
  // camera ends the connection of the set-up session; the owner ends Run by
  // signalling the stop event. Not called once the receiver shuts down.
  typedef void (*ConnectionLostCallBack)(void* context);
  void SetConnectionLostCallBack(ConnectionLostCallBack callback) { m_connectionLost = callback; }

  void SetUser(char const* user, char const* password);
  void SetActiveStream(char const* mediumName);
  void SetControlPathStream(char const* controlPath);
  // The first local RTP port (0: the system picks) and how many ports from it
  // the session may bind (0: up to the last port). Media section k of the
  // description gets the ports first + 2k and first + 2k + 1; a section
  // whose ports fall outside is left out.
  void SetClientPortNum(int port, int portCount = 0) {
    m_clientPortNum = port;
    m_clientPortCount = portCount;
  }
  void SetForceRTSPOverTCP(int force) { m_forceTCP = force; }
  void SetKeepAliveFlag(int keepAlive) { m_keepAlive = keepAlive ? True : False; }
  void EnableBackChannel(int enable) { m_backChannel = enable ? True : False; }
  Boolean AuthenticationFailed() const { return m_authenticationFailed; }
  long long GetBackChannelCodec() const { return m_backChannelCodec; }
  void SetAudio(unsigned char*, unsigned) {}

  // Steps of Start.
  RTSPClient* createClient(UsageEnvironment& env, int verbosity, char const* applicationName);
  char* getSDPDescriptionFromURL(Medium* client, char const* url, char const* user, char const* password,
                                 char const* = nullptr, unsigned short = 0, unsigned short = 0);
  char* getOptionsResponse(Medium* client, char const* url, char* user, char* password);
  Boolean clientSetupSubsession(Medium* client, MediaSubsession* subsession, Boolean streamUsingTCP);
  Boolean setupStreams(int streamUsingTCP);
  Boolean clientStartPlayingSession(Medium* client, MediaSession* session);
  Boolean startPlayingStreams();
  Boolean clientTearDownSession(Medium* client, MediaSession* session);
  Boolean tearDownStreams();
  void closeMediaSinks();
  void ShutDown();

  // "a,b,c" of Base64 parameter sets as one array (array delete), each set
  // behind a start code 00 00 00 01; NULL and length 0 for an empty text.
  static char* parseH264ConfigStr(char const* text, unsigned& length);
  // Base64 into out (at most size bytes); characters outside the alphabet,
  // '=' included, are skipped. Returns the bytes written.
  static unsigned long vlc_b64_decode_binary_to_buffer(unsigned char* out, unsigned long size, char const* text);

  // The keep-alive: an empty GET_PARAMETER every 20 s.
  void getMediaSessionParameter1();
  static void getMediaSessionParameter(void* receiver);
  static void checkForPacketArrival(void* receiver);

 protected:
  // What differs between the general Start and the analytics one.
  struct StartForm {
    Boolean connectLock;        // DESCRIBE inside CSocketConnectHelper's lock
    Boolean backChannel;        // ask for the back channel
    int describeAttempts;
    long channel;
    unsigned reorderingThresholdUs;
    Boolean nameSelectsSubsession;  // the name picks the one subsession to prepare
    Boolean analyticsCodes;         // the analytics code table, else the general one
    Boolean transportFallback;      // TCP then UDP, else preferred then the other
  };
  int StartSession(char const* url, void* stopEvent, StartForm const& form);
  Boolean StopRequested() const;

  // Owned heap copies (strdup).
  char* m_name = nullptr;
  int m_specialRTPOffset = -1;
  int m_preferredTransport;

 private:
  Boolean PrepareSubsessions(StartForm const& form);
  Boolean Selected(MediaSubsession& subsession, StartForm const& form, Boolean oneSelected) const;
  Boolean Initiate(MediaSubsession& subsession, StartForm const& form);
  Boolean SetupWithFallback(StartForm const& form);
  Boolean StartSinks(StartForm const& form);
  Boolean PassesFilters(MediaSubsession& subsession) const;
  MemorySink* CreateSink(MediaSubsession& subsession, StartForm const& form, unsigned& code);

  void* m_context;
  FrameCallBack m_callback;
  ConnectionLostCallBack m_connectionLost = nullptr;
  static void ConnectionLost(void* receiver);
  void* m_stopEvent = nullptr;

  BasicTaskScheduler* m_scheduler = nullptr;
  DebugUsageEnvironment* m_env = nullptr;
  RTSPClient* m_client = nullptr;
  MediaSession* m_session = nullptr;

  char* m_user = nullptr;
  char* m_password = nullptr;
  char* m_activeStream = nullptr;
  char* m_controlPathStream = nullptr;
  int m_clientPortNum = 0;
  int m_clientPortCount = 0;
  int m_forceTCP = 0;
  Boolean m_keepAlive = False;
  int m_verbosity = 0;
  int m_streamUsingTCP = 0;

  double m_duration = 0.0, m_initialSeekTime = 0.0, m_scale = 1.0;
  unsigned m_socketInputBufferSize = 0;
  unsigned m_minSocketInputBufferSize = 100000;
  TaskToken m_keepAliveTask = nullptr;

  Boolean m_backChannel = False;
  Boolean m_authenticationFailed = False;
  long long m_backChannelCodec = -1;
};
