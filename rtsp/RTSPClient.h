// The client side of RTSP (RFC 2326) on one TCP connection to a camera: the
// asynchronous commands, each answered through a response handler matched by
// CSeq; RTP and RTCP interleaved on the connection handed to their
// subsessions; redirects, Basic and Digest authentication, the ONVIF back
// channel option; and the blocking calls the receivers drive a session with.
//
// Everything runs on the thread of the client's scheduler. A blocking call
// runs that scheduler's loop until the answer, its time-out or the
// scheduler's stop event.
#pragma once

#include <netinet/in.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "rtsp/Authenticator.h"
#include "rtsp/RTSPCommon.h"
#include "rtsp/MediaSession.h"
#include "rtsp/RTCPInstance.h"
#include "rtsp/Media.h"

// The client writes the RTCP of streams carried on its connection itself, so a
// report never lands inside a request that a full socket left half written.
class RTSPClient : public Medium, private InterleavedWriter {
 public:
  // resultCode: 0 for success, the RTSP status code of a failure answer, a
  // negative errno for a transport failure. resultString (array new) belongs
  // to the handler: the SDP of DESCRIBE, the Public list of OPTIONS, the body
  // of GET_PARAMETER, the reason phrase or failure text otherwise; may be NULL.
  typedef void(responseHandler)(RTSPClient* rtspClient, int resultCode, char* resultString);

  // The URL of a session comes with its first command (describe, options or
  // announce). tunnelOverHTTPPortNum must be 0: tunnelling is not supported.
  static RTSPClient* createNew(UsageEnvironment& env, int verbosityLevel = 0,
                               char const* applicationName = nullptr, unsigned short tunnelOverHTTPPortNum = 0);

  Boolean isRTSPClient() const override { return True; }

  // Asynchronous commands: each returns the request's CSeq (0 when it could
  // not be queued, after the handler was told). An authenticator given to a
  // command is kept (copied) for the later commands of the session.
  unsigned sendDescribeCommand(responseHandler* handler, Authenticator* authenticator = nullptr);
  unsigned sendOptionsCommand(responseHandler* handler, Authenticator* authenticator = nullptr);
  unsigned sendAnnounceCommand(char const* sdpDescription, responseHandler* handler,
                               Authenticator* authenticator = nullptr);
  unsigned sendSetupCommand(MediaSubsession& subsession, responseHandler* handler, Boolean streamOutgoing = False,
                            Boolean streamUsingTCP = False, Boolean forceMulticastOnUnspecified = False,
                            Authenticator* authenticator = nullptr);
  unsigned sendPlayCommand(MediaSession& session, responseHandler* handler, double start = 0.0f,
                           double end = -1.0f, float scale = 1.0f, Authenticator* authenticator = nullptr);
  unsigned sendPlayCommand(MediaSubsession& subsession, responseHandler* handler, double start = 0.0f,
                           double end = -1.0f, float scale = 1.0f, Authenticator* authenticator = nullptr);
  unsigned sendPauseCommand(MediaSession& session, responseHandler* handler, Authenticator* authenticator = nullptr);
  unsigned sendPauseCommand(MediaSubsession& subsession, responseHandler* handler,
                            Authenticator* authenticator = nullptr);
  unsigned sendRecordCommand(MediaSession& session, responseHandler* handler, Authenticator* authenticator = nullptr);
  unsigned sendRecordCommand(MediaSubsession& subsession, responseHandler* handler,
                             Authenticator* authenticator = nullptr);
  // TEARDOWN goes out only for a session that a SETUP established, once, and
  // only on a connection still open: afterwards the session has no id. A
  // handler of NULL expects no answer.
  unsigned sendTeardownCommand(MediaSession& session, responseHandler* handler,
                               Authenticator* authenticator = nullptr);
  unsigned sendTeardownCommand(MediaSubsession& subsession, responseHandler* handler,
                               Authenticator* authenticator = nullptr);
  unsigned sendSetParameterCommand(MediaSession& session, responseHandler* handler, char const* parameterName,
                                   char const* parameterValue, Authenticator* authenticator = nullptr);
  // A NULL or empty name sends an empty GET_PARAMETER (the keep-alive form).
  unsigned sendGetParameterCommand(MediaSession& session, responseHandler* handler, char const* parameterName,
                                   Authenticator* authenticator = nullptr);

  // Replaces the handler of a pending request; False when none has that CSeq.
  Boolean changeResponseHandler(unsigned cseq, responseHandler* newResponseHandler);

  void setBaseURL(char const* url);
  char const* url() const { return fBaseURL.c_str(); }
  char const* sessionId() const { return fSessionId.c_str(); }
  unsigned sessionTimeoutParameter() const { return fSessionTimeoutParameter; }
  int socketNum() const { return fSocket; }

  // DESCRIBE then asks for the ONVIF back channel ("Require:" header); a 551
  // answer switches it off again and DESCRIBE goes out once more without it.
  void EnableBackChannel(Boolean enable) { fBackChannelEnabled = enable; }
  Boolean BackChannelEnabled() const { return fBackChannelEnabled; }
  // True once a server asked for credentials and they were sent: never
  // cleared during the client's life.
  Boolean AuthenticationFailed() const { return fAuthenticationFailed; }

  // Drops the connection, the pending requests (their handlers are not
  // called), the session and the credentials; the two flags above stay.
  void reset();

  // Called when the connection of a set-up session ends while the session
  // lives (the camera closed or reset it, or sent what cannot be read); not
  // after TEARDOWN, reset or the client's end.
  typedef void(connectionLostHandler)(void* clientData);
  void setConnectionLostHandler(connectionLostHandler* handler, void* clientData);

  // --- Blocking interface -------------------------------------------------
  // A returned string belongs to the caller (array delete). timeout in
  // seconds, 0 or less waits without limit; the stop event always ends a call.
  char* describeURL(char const* url, Authenticator* authenticator = nullptr, Boolean allowKasennaProtocol = False,
                    int timeout = -1);
  char* describeWithPassword(char const* url, char const* username, char const* password,
                             Boolean allowKasennaProtocol = False, int timeout = -1);
  char* sendOptionsCmd(char const* url, char* username = nullptr, char* password = nullptr,
                       Authenticator* authenticator = nullptr, int timeout = -1);
  Boolean announceSDPDescription(char const* url, char const* sdpDescription, Authenticator* authenticator = nullptr,
                                 int timeout = -1);
  Boolean announceWithPassword(char const* url, char const* sdpDescription, char const* username,
                               char const* password, int timeout = -1);
  Boolean setupMediaSubsession(MediaSubsession& subsession, Boolean streamOutgoing = False,
                               Boolean streamUsingTCP = False, Boolean forceMulticastOnUnspecified = False);
  Boolean playMediaSession(MediaSession& session, double start = 0.0f, double end = -1.0f, float scale = 1.0f);
  Boolean playMediaSubsession(MediaSubsession& subsession, double start = 0.0f, double end = -1.0f,
                              float scale = 1.0f, Boolean hackForDSS = False);
  Boolean pauseMediaSession(MediaSession& session);
  Boolean pauseMediaSubsession(MediaSubsession& subsession);
  Boolean recordMediaSubsession(MediaSubsession& subsession);
  Boolean setMediaSessionParameter(MediaSession& session, char const* parameterName, char const* parameterValue);
  // value: the answer's text (caller frees it with array delete), NULL after a failure.
  Boolean getMediaSessionParameter(MediaSession& session, char const* parameterName, char*& parameterValue);
  // Send TEARDOWN and return True at once, without waiting for an answer.
  Boolean teardownMediaSession(MediaSession& session);
  Boolean teardownMediaSubsession(MediaSubsession& subsession);

  static void responseHandlerForSyncInterface(RTSPClient* rtspClient, int resultCode, char* resultString);
  void responseHandlerForSyncInterface1(int resultCode, char* resultString);
  static void timeoutHandlerForSyncInterface(void* rtspClient);
  void timeoutHandlerForSyncInterface1();

  // Frees the blocking interface's result string.
  void CleanResultString();
  int lastResultCode() const { return fResultCode; }

  static Boolean parseRTSPURLUsernamePassword(char const* url, char*& username, char*& password);

 protected:
  RTSPClient(UsageEnvironment& env, int verbosityLevel, char const* applicationName);
  ~RTSPClient() override;

 private:
  enum class Command { Describe, Options, Announce, Setup, Play, Pause, Record, Teardown, SetParameter,
                       GetParameter };
  struct Request {
    unsigned cseq = 0;
    Command command = Command::Options;
    responseHandler* handler = nullptr;
    MediaSession* session = nullptr;
    MediaSubsession* subsession = nullptr;
    double start = 0, end = -1;
    float scale = 1;
    Boolean streamUsingTCP = False;
    unsigned char tcpChannel = 0;  // SETUP over TCP: the RTP channel, RTCP on the next
    std::string content;      // body (ANNOUNCE, parameters)
    std::string contentType;
    unsigned redirects = 0;
    unsigned authorizedResends = 0;  // resends with credentials after a 401, in all
  };

  static Request NewRequest(Command command, responseHandler* handler, MediaSession* session = nullptr,
                            MediaSubsession* subsession = nullptr);
  unsigned queueRequest(Request request, Authenticator* authenticator);
  unsigned queuePlay(Request request, double start, double end, float scale, Authenticator* authenticator);
  void sendQueued();
  Boolean sendRequest(Request& request);
  std::string requestURL(Request const& request) const;
  std::string requestText(Request& request);
  void fail(Request const& request, int resultCode, char const* text);
  void failAll(int resultCode, char const* text);

  // The connection. openConnection returns 0 or an errno value.
  int openConnection();
  void closeConnection();
  static void connectionHandler(void* client, int mask);
  void connectionHandler1(int mask);
  void readIncoming();
  void writePending();
  Boolean writeInterleaved(unsigned char channelId, unsigned char const* data, unsigned size) override;
  void detachStreams();
  void updateSocketHandling();
  void processIncoming();
  Boolean growInput();
  void deliverInterleaved(unsigned char channel, unsigned char const* data, unsigned size);

  // Answers.
  void handleResponse(RTSPMessage const& response);
  Boolean handleSetupAnswer(Request const& request, RTSPMessage const& response, std::string& error);
  void handlePlayAnswer(Request const& request, RTSPMessage const& response);
  void resend(Request request);
  void finish(Request const& request, int resultCode, char* resultString);

  // The blocking calls: runBlocking sends through send and runs the loop;
  // True once answered or timed out, False when the stop event ended it.
  Boolean runBlocking(int timeoutSeconds, std::function<unsigned()> const& send);
  void forgetBlockingRequest();
  // A call answered by a text: the URL becomes the base URL first.
  char* stringCall(char const* url, int timeout, std::function<unsigned()> const& send);
  char* takeResultString();
  Boolean booleanResult(Boolean answered);

  std::string fApplicationName;
  std::string fBaseURL;
  Authenticator fCurrentAuthenticator;
  // "host:port" of the server whose challenge the authenticator answers:
  // credentials go to no other.
  std::string fChallengeEndpoint;
  Boolean fBackChannelEnabled;
  Boolean fAuthenticationFailed;

  unsigned fCSeq;
  std::deque<Request> fWaitingToSend;   // until the connection is up
  std::deque<Request> fAwaitingAnswer;
  std::string fSessionId;
  unsigned fSessionTimeoutParameter;
  unsigned fNextTCPChannel;
  std::vector<MediaSubsession*> fStreamingOverTCP;

  int fSocket;
  Boolean fConnecting;
  unsigned long fConnectionGeneration;  // changes whenever the connection closes
  Boolean fSocketLent;                  // subsessions send RTCP over the connection
  std::vector<int> fRetiredSockets;     // shut down, closed with the client
  struct in_addr fServerAddress;
  std::string fConnectedEndpoint;       // "host:port" of the connection
  std::vector<unsigned char> fInput;   // grows up to the caps in RTSPCommon.h
  size_t fInputUsed;
  std::string fOutput;                  // what a full socket did not take yet
  Boolean fProcessingInput;

  // Blocking interface.
  char volatile fWatchVariable;
  TaskToken fTimeoutTask;
  int fResultCode;
  char* fResultString;

  connectionLostHandler* fConnectionLostHandler = nullptr;
  void* fConnectionLostData = nullptr;
};
