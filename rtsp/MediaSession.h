// A media session built from the SDP of a DESCRIBE, and its subsessions: one
// per "m=" line, each of which is initiated (sockets, RTP source, RTCP) before
// the RTSP client sets it up.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

#include "rtsp/Groupsock.h"
#include "rtsp/Media.h"
#include "rtsp/Sdp.h"

class MediaSubsession;
class InterleavedWriter;
class RTCPInstance;
class RTPSource;
class RTPSink;
class MediaSink;

class MediaSession : public Medium {
 public:
  // NULL, with the reason in env's result message, when sdpDescription is not
  // a usable session description.
  static MediaSession* createNew(UsageEnvironment& env, char const* sdpDescription);

  Boolean isMediaSession() const override { return True; }
  Boolean hasSubsessions() const { return !fSubsessions.empty(); }

  char const* sessionName() const { return fSdp.sessionName.c_str(); }
  char const* sessionDescription() const { return fSdp.sessionDescription.c_str(); }
  char const* controlPath() const { return fSdp.controlPath.c_str(); }
  char const* connectionEndpointName() const { return fSdp.connectionEndpoint.c_str(); }
  char const* mediaSessionType() const { return fSdp.mediaSessionType.c_str(); }
  char const* CNAME() const { return fCNAME.c_str(); }
  char const* absStartTime() const { return fSdp.absStartTime.c_str(); }
  char const* absEndTime() const { return fSdp.absEndTime.c_str(); }
  // The session's range: the largest of its own and its subsessions'.
  double& playStartTime() { return fMaxPlayStartTime; }
  double& playEndTime() { return fMaxPlayEndTime; }
  float& scale() { return fScale; }

  // Initiates every subsession of the medium ("video", "audio", ...; NULL for
  // all) with channel 1; False when none could be.
  Boolean initiateByMediaType(char const* mimeType, int useSpecialRTPoffset = -1);

 protected:
  explicit MediaSession(UsageEnvironment& env);
  ~MediaSession() override;

 private:
  friend class MediaSubsessionIterator;
  SdpSession fSdp;
  std::string fCNAME;
  double fMaxPlayStartTime = 0, fMaxPlayEndTime = 0;
  float fScale = 1.0f;
  std::vector<MediaSubsession*> fSubsessions;
};

// Walks a session's subsessions in SDP order.
class MediaSubsessionIterator {
 public:
  explicit MediaSubsessionIterator(MediaSession const& session) : fSession(session) {}
  MediaSubsession* next();  // NULL after the last
  void reset() { fNext = 0; }

 private:
  MediaSession const& fSession;
  size_t fNext = 0;
};

class MediaSubsession {
 public:
  MediaSession& parentSession() { return fParent; }
  MediaSession const& parentSession() const { return fParent; }

  char const* mediumName() const { return fSdp.mediumName.c_str(); }
  char const* codecName() const { return fSdp.codecName.c_str(); }
  char const* protocolName() const { return fSdp.protocolName.c_str(); }
  char const* controlPath() const { return fSdp.controlPath.c_str(); }
  char const* connectionEndpointName() const { return fSdp.connectionEndpoint.c_str(); }
  unsigned char rtpPayloadFormat() const { return fSdp.payloadFormat; }
  unsigned rtpTimestampFrequency() const { return fSdp.timestampFrequency; }
  unsigned numChannels() const { return fSdp.numChannels; }
  unsigned bandwidth() const { return fSdp.bandwidth; }
  unsigned short videoWidth() const { return fSdp.videoWidth; }
  unsigned short videoHeight() const { return fSdp.videoHeight; }
  unsigned videoFPS() const { return fSdp.videoFPS; }
  Boolean rtcpIsMuxed() const { return fSdp.rtcpMux; }
  double playStartTime() const { return fSdp.playStartTime; }
  double playEndTime() const { return fSdp.playEndTime; }

  // 1 after "a=sendonly", 0 after "a=recvonly" or without a direction line.
  int getFlag() const { return fDirectionFlag; }
  // Applies a direction line; False when the line is none.
  Boolean parseSDPAttribute_flag(char const* sdpLine);

  // fmtp attributes by name (any letter case): "" when absent.
  char const* attrVal_str(char const* attrName) const;
  unsigned attrVal_int(char const* attrName) const;
  unsigned attrVal_unsigned(char const* attrName) const { return attrVal_int(attrName); }
  Boolean attrVal_bool(char const* attrName) const { return attrVal_int(attrName) != 0; }
  char const* fmtp_config() const;  // "config", else "configuration"
  char const* fmtp_spropparametersets() const { return attrVal_str("sprop-parameter-sets"); }
  char const* fmtp_spropvps() const { return attrVal_str("sprop-vps"); }
  char const* fmtp_spropsps() const { return attrVal_str("sprop-sps"); }
  char const* fmtp_sproppps() const { return attrVal_str("sprop-pps"); }

  // The RTP client port: 0 until initiate chooses one, unless set before.
  unsigned short clientPortNum() const { return fClientPortNum; }
  void setClientPortNum(unsigned short portNum) { fClientPortNum = portNum; }

  // Binds the RTP socket (port clientPortNum, or an even port of the system's
  // choice) and the RTCP socket on the next port, and creates the read
  // source and RTCP instance. channel: the receiver's channel, kept by the RTP
  // source plus 1. useSpecialRTPoffset: 0 or more receives formats this layer
  // does not know as whole payloads from that offset; negative makes them fail.
  // False, with the result message set, leaves nothing behind.
  Boolean initiate(int useSpecialRTPoffset = -1, long channel = 1);
  void deInitiate();

  // Back-channel hooks; the base creates nothing.
  virtual Boolean createSinkObjects(int useSpecialRTPoffset);
  virtual FramedSource* createNewStreamSource();
  virtual RTPSink* createNewRTPSink(Groupsock* rtpGroupsock, unsigned char rtpPayloadTypeIfDynamic,
                                    FramedSource* inputSource);

  FramedSource* readSource() const { return fReadSource; }
  RTPSource* rtpSource() const { return fRTPSource; }
  RTCPInstance* rtcpInstance() const { return fRTCPInstance; }
  Groupsock* RTPgs() const { return fRTPSocket; }
  Groupsock* RTCPgs() const { return fRTCPSocket; }

  // After SETUP over UDP: the server's address (the only one RTP and RTCP are
  // accepted from) and where receiver reports go (serverPortNum + 1).
  void setDestinations(struct in_addr serverAddress);
  // After SETUP over the RTSP connection: RTP and RTCP arrive as interleaved
  // frames on rtpChannelId and rtcpChannelId, and reports go out there,
  // through writer when one is given (see RTCPInstance.h).
  void setStreamSocket(int socketNum, InterleavedWriter* writer = nullptr);
  // Hands one interleaved frame to the RTP source or RTCP instance whose
  // channel it carries; False when the channel is not this subsession's.
  Boolean deliverInterleavedFrame(unsigned char channelId, unsigned char const* data, unsigned size);

  char const* sessionId() const { return fSessionId.c_str(); }
  void setSessionId(char const* sessionId) { fSessionId = sessionId ? sessionId : ""; }
  float& scale() { return fScale; }

  // Filled in by the RTSP client from the SETUP and PLAY answers.
  unsigned short serverPortNum = 0;
  unsigned char rtpChannelId = 0, rtcpChannelId = 1;
  struct {
    uint16_t seqNum = 0;
    uint32_t timestamp = 0;
    Boolean infoIsNew = False;
  } rtpInfo;
  unsigned sessionTimeoutParameter = 0;

  // The owner's: the sink playing the read source, and anything else.
  MediaSink* sink = nullptr;
  void* miscPtr = nullptr;

 protected:
  friend class MediaSession;
  MediaSubsession(MediaSession& parent, SdpMedia sdp);
  virtual ~MediaSubsession();
  // Creates the read source (and the RTP source behind it); False when the
  // format cannot be received.
  virtual Boolean createSourceObjects(int useSpecialRTPoffset);

  UsageEnvironment& env() const { return fParent.envir(); }

  MediaSession& fParent;
  SdpMedia fSdp;
  int fDirectionFlag;
  RTPSink* fBackChannelSink = nullptr;
  unsigned short fClientPortNum;
  std::string fSessionId;
  float fScale = 1.0f;
  Groupsock* fRTPSocket = nullptr;
  Groupsock* fRTCPSocket = nullptr;
  RTPSource* fRTPSource = nullptr;
  FramedSource* fReadSource = nullptr;
  RTCPInstance* fRTCPInstance = nullptr;

 private:
  Boolean bindSockets();
  Boolean createRTCP(RTPSink* sink);
  Boolean failInitiate();
};
