/*
 * Turns the SDP text of a DESCRIBE into one MediaSession holding a MediaSubsession for each media
 * description, and takes each subsession through initiation: binding an RTP/RTCP socket pair,
 * creating the RTP source (or a back-channel sink for send-only media) and the RTCP instance. Any
 * step of initiate that fails goes through failInitiate, which closes whatever was created and
 * clears the port, so a subsession is either fully initiated or empty. After SETUP the RTSP client
 * points the sockets at the server, or switches to interleaved channels and feeds frames in
 * through deliverInterleavedFrame. deInitiate closes the RTCP instance before the sockets it sends
 * and reads through.
 */
#include "rtsp/MediaSession.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtsp/RTCPInstance.h"
#include "rtsp/RTPSink.h"
#include "rtsp/RTPSource.h"

namespace {

std::string HostName() {
  char name[256] = {0};
  // The buffer is zeroed and one byte is kept back, so the name is terminated even when
  // gethostname truncates it; an empty or failed name becomes "localhost".
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// Tries for an even RTP port with the next port free for RTCP.
constexpr int kPortPairAttempts = 20;

}  // namespace

MediaSession* MediaSession::createNew(UsageEnvironment& env, char const* sdpDescription) {
  auto* session = new MediaSession(env);
  std::string error;
  // The scan stops at kMaxSdpSize + 1 characters, so the length handed to ParseSdp never exceeds
  // that even for unterminated or huge input.
  if (!sdpDescription || !ParseSdp(sdpDescription, strnlen(sdpDescription, kMaxSdpSize + 1), session->fSdp, error)) {
    env.setResultMsg(error.empty() ? "no SDP description" : error.c_str());
    delete session;
    return nullptr;
  }
  // The session range is the largest of the session's own times and each media's; e.g. a session
  // end of 30 with media ending at 60 gives 60.
  session->fMaxPlayStartTime = session->fSdp.maxPlayStartTime;
  session->fMaxPlayEndTime = session->fSdp.maxPlayEndTime;
  for (SdpMedia& media : session->fSdp.media) {
    if (media.playStartTime > session->fMaxPlayStartTime) session->fMaxPlayStartTime = media.playStartTime;
    if (media.playEndTime > session->fMaxPlayEndTime) session->fMaxPlayEndTime = media.playEndTime;
    session->fSubsessions.push_back(new MediaSubsession(*session, media));
  }
  // Each subsession got its own copy of its media description, so the session's copies are no
  // longer needed.
  session->fSdp.media.clear();
  return session;
}

MediaSession::MediaSession(UsageEnvironment& env) : Medium(env), fCNAME(HostName()) {}

MediaSession::~MediaSession() {
  for (MediaSubsession* subsession : fSubsessions) delete subsession;
}

Boolean MediaSession::initiateByMediaType(char const* mimeType, int useSpecialRTPoffset) {
  Boolean any = False;
  for (MediaSubsession* subsession : fSubsessions) {
    if (mimeType && strcmp(subsession->mediumName(), mimeType) != 0) continue;
    // Every matching subsession is tried even after one fails; the result is True if at least one
    // initiated.
    if (subsession->initiate(useSpecialRTPoffset, 1)) any = True;
  }
  return any;
}

MediaSubsession* MediaSubsessionIterator::next() {
  // Returns subsessions in the order createNew added them, which is the SDP order.
  if (fNext >= fSession.fSubsessions.size()) return nullptr;
  return fSession.fSubsessions[fNext++];
}

MediaSubsession::MediaSubsession(MediaSession& parent, SdpMedia sdp)
    // The port of a unicast "m=" line is the server's business (RFC 2326
    // appendix C.1.1): binding it would make two cameras that name the same
    // port collide, so the client's ports come from setClientPortNum or the
    // system.
    : fParent(parent), fSdp(std::move(sdp)), fDirectionFlag(fSdp.directionFlag), fClientPortNum(0) {}

MediaSubsession::~MediaSubsession() { deInitiate(); }

Boolean MediaSubsession::parseSDPAttribute_flag(char const* sdpLine) {
  // Only the first 10 characters are examined; a negative result means the line is no direction
  // attribute and the current flag is kept.
  int direction = SdpDirectionOf(sdpLine, sdpLine ? strnlen(sdpLine, 10) : 0);
  if (direction < 0) return False;
  fDirectionFlag = direction;
  return True;
}

char const* MediaSubsession::attrVal_str(char const* attrName) const {
  if (!attrName) return "";
  // Names compare without regard to case and the first match wins when an attribute repeats.
  for (const auto& attribute : fSdp.attributes)
    if (strcasecmp(attribute.first.c_str(), attrName) == 0) return attribute.second.c_str();
  return "";
}

unsigned MediaSubsession::attrVal_int(char const* attrName) const {
  // Absent or non-numeric values give 0, and digits stop at the first other character, so "96abc"
  // yields 96.
  return static_cast<unsigned>(strtoul(attrVal_str(attrName), nullptr, 10));
}

char const* MediaSubsession::fmtp_config() const {
  char const* config = attrVal_str("config");
  return config[0] ? config : attrVal_str("configuration");
}

// The base hooks create nothing, so a send-only subsession fails in initiate unless a derived
// class sets fBackChannelSink.
Boolean MediaSubsession::createSinkObjects(int) { return False; }
FramedSource* MediaSubsession::createNewStreamSource() { return nullptr; }
RTPSink* MediaSubsession::createNewRTPSink(Groupsock*, unsigned char, FramedSource*) { return nullptr; }

Boolean MediaSubsession::bindSockets() {
  UsageEnvironment& environment = env();
  if (fClientPortNum != 0) {
    // With a chosen port, RTP binds to it and RTCP to the next one; if RTCP fails the RTP socket
    // stays set and initiate's failInitiate deletes it.
    fRTPSocket = Groupsock::createNew(environment, fClientPortNum);
    if (!fRTPSocket) return False;
    fRTCPSocket = Groupsock::createNew(environment, static_cast<unsigned short>(fClientPortNum + 1));
    return fRTCPSocket != nullptr;
  }
  // The system picks: RTP needs an even port and RTCP the one above it
  // (RFC 3550 section 11). Odd ports are held until the end so they are not
  // offered again.
  std::vector<Groupsock*> held;
  for (int attempt = 0; attempt < kPortPairAttempts && !fRTCPSocket; ++attempt) {
    Groupsock* rtp = Groupsock::createNew(environment, 0);
    if (!rtp) break;
    // An odd port, or 65534, is held and another is requested.
    if (rtp->port() % 2 != 0 || rtp->port() == 65534) {
      held.push_back(rtp);
      continue;
    }
    // E.g. RTP on 40000 puts RTCP on 40001; if 40001 is taken, 40000 is held and the loop tries
    // again.
    fRTCPSocket = Groupsock::createNew(environment, static_cast<unsigned short>(rtp->port() + 1));
    if (fRTCPSocket) {
      fRTPSocket = rtp;
    } else {
      held.push_back(rtp);
    }
  }
  // Held sockets are only released once the loop is over, so none of them could be handed out
  // again during the search.
  for (Groupsock* socket : held) delete socket;
  if (!fRTPSocket) {
    environment.setResultMsg("Failed to find a free RTP/RTCP port pair");
    return False;
  }
  // Records the chosen port so clientPortNum reports it for the SETUP request.
  fClientPortNum = fRTPSocket->port();
  return True;
}

Boolean MediaSubsession::createSourceObjects(int useSpecialRTPoffset) {
  // The payload format reads fmtp attributes through this lambda; each value is copied into a
  // std::string.
  auto attribute = [this](const char* name) { return std::string(attrVal_str(name)); };
  std::unique_ptr<RtpPayloadFormat> format =
      CreatePayloadFormatForCodec(fSdp.codecName, attribute, useSpecialRTPoffset);
  if (!format) {
    env().setResultMsg("RTP payload format unknown or not supported");
    return False;
  }
  // A missing clock rate defaults to 90000 Hz.
  unsigned frequency = fSdp.timestampFrequency ? fSdp.timestampFrequency : 90000;
  fRTPSource = RTPSource::createNew(env(), fRTPSocket, fSdp.payloadFormat, frequency, std::move(format));
  // The RTP source itself is the read source, which deInitiate relies on to avoid closing it
  // twice.
  fReadSource = fRTPSource;
  return fReadSource != nullptr;
}

Boolean MediaSubsession::createRTCP(RTPSink* sink) {
  // Without an RTCP socket there is no RTCP instance, and that still counts as success.
  if (!fRTCPSocket) return True;
  // Adds 5 % to the SDP bandwidth for RTCP: b=2000 gives 2100; no bandwidth line gives 500.
  unsigned bandwidth = fSdp.bandwidth ? fSdp.bandwidth + fSdp.bandwidth / 20 : 500;
  fRTCPInstance = RTCPInstance::createNew(env(), fRTCPSocket, bandwidth,
                                          reinterpret_cast<unsigned char const*>(fParent.CNAME()), sink, fRTPSource);
  if (fRTCPInstance) return True;
  env().setResultMsg("Failed to create RTCP instance");
  return False;
}

Boolean MediaSubsession::initiate(int useSpecialRTPoffset, long channel) {
  // Already initiated, either as a receiver (read source) or back channel (sink), so nothing is
  // redone.
  if (fReadSource || sink) return True;
  if (fSdp.protocolName != "RTP") {
    env().setResultMsg("Only RTP streams can be received");
    return failInitiate();
  }
  if (!bindSockets()) return failInitiate();

  // Direction 1 is send-only: this end transmits over a back-channel sink instead of receiving.
  if (fDirectionFlag == 1) {
    fprintf(stderr, "MediaSubsession::initiate() FLAG_SENDONLY\n");
    if (!createSinkObjects(useSpecialRTPoffset)) return failInitiate();
    if (!fBackChannelSink) {
      env().setResultMsg("Failed to create rtp sink");
      return failInitiate();
    }
    if (!createRTCP(fBackChannelSink)) return failInitiate();
    // Setting sink makes a later initiate return early, and deInitiate clears it again.
    sink = fBackChannelSink;
    return True;
  }

  if (!createSourceObjects(useSpecialRTPoffset)) return failInitiate();
  // The RTP source keeps channel plus 1; initiateByMediaType passes 1, so its sources get 2.
  if (fRTPSource) fRTPSource->SetChannelNum(static_cast<unsigned>(channel + 1));
  if (!fReadSource) {
    env().setResultMsg("Failed to create read source");
    return failInitiate();
  }
  // RTCP is only set up when an RTP source exists to report on.
  if (fRTPSource && !createRTCP(nullptr)) return failInitiate();
  return True;
}

Boolean MediaSubsession::failInitiate() {
  deInitiate();
  // Clearing the port lets the next initiate choose a pair again, which also drops a port given
  // through setClientPortNum.
  fClientPortNum = 0;
  return False;
}

void MediaSubsession::deInitiate() {
  // The RTCP instance goes first: its destructor sends a BYE through the RTCP socket and stops
  // reading from it, so the sockets must still exist.
  Medium::close(fRTCPInstance);
  fRTCPInstance = nullptr;
  // Closed separately only when a subclass made the read source distinct from the RTP source, so
  // no object is closed twice.
  if (fReadSource != fRTPSource) Medium::close(fReadSource);
  Medium::close(fRTPSource);
  fReadSource = nullptr;
  fRTPSource = nullptr;
  // The owner's sink is cleared only when it is the back-channel sink that is about to be closed.
  if (sink == fBackChannelSink) sink = nullptr;
  Medium::close(fBackChannelSink);
  fBackChannelSink = nullptr;
  delete fRTCPSocket;
  delete fRTPSocket;
  fRTCPSocket = nullptr;
  fRTPSocket = nullptr;
}

void MediaSubsession::setDestinations(struct in_addr serverAddress) {
  if (fRTPSocket) fRTPSocket->setPeer(serverAddress, serverPortNum);
  if (fRTCPSocket)
    fRTCPSocket->setPeer(serverAddress, serverPortNum ? static_cast<unsigned short>(serverPortNum + 1) : 0);
}

void MediaSubsession::setStreamSocket(int socketNum, InterleavedWriter* writer) {
  // Interleaved channel ids must be set before this call; each receiver keeps the ids it is given
  // here.
  if (fRTPSource) fRTPSource->setStreamSocket(socketNum, rtpChannelId);
  if (fRTCPInstance) fRTCPInstance->setStreamSocket(socketNum, rtcpChannelId, writer);
}

Boolean MediaSubsession::deliverInterleavedFrame(unsigned char channelId, unsigned char const* data, unsigned size) {
  // A frame whose channel matches neither id, or arrives before initiation, is left to the caller.
  if (fRTPSource && channelId == rtpChannelId) {
    fRTPSource->incomingPacket(data, size);
    return True;
  }
  if (fRTCPInstance && channelId == rtcpChannelId) {
    fRTCPInstance->incomingReport(data, size);
    return True;
  }
  return False;
}
