// SDP session descriptions (RFC 4566) as RTSP servers send them in answer to
// DESCRIBE, parsed from a byte range into plain records.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct SdpMedia {
  std::string mediumName;  // "video", "audio", "application", ...
  unsigned short clientPort = 0;  // the port of the "m=" line
  std::string protocolName;  // "RTP" for RTP/AVP and its profiles, else "UDP"
  unsigned char payloadFormat = 0;
  std::string codecName;  // upper case; from rtpmap or the static payload type
  unsigned timestampFrequency = 0;
  unsigned numChannels = 1;
  std::string controlPath;
  std::string connectionEndpoint;
  unsigned bandwidth = 0;  // "b=AS:" in kbit/s, 0 when absent
  double playStartTime = 0, playEndTime = 0;
  std::vector<std::pair<std::string, std::string>> attributes;  // fmtp, names lower case
  int directionFlag = 0;  // 1 after "a=sendonly", 0 after "a=recvonly"
  bool rtcpMux = false;
  unsigned short videoWidth = 0, videoHeight = 0;
  unsigned videoFPS = 0;
  std::vector<std::string> unknownLines;  // attribute lines no parser took
};

struct SdpSession {
  std::string sessionName, sessionDescription;
  std::string controlPath, connectionEndpoint;
  std::string mediaSessionType;  // "a=type:"
  double maxPlayStartTime = 0, maxPlayEndTime = 0;
  std::string absStartTime, absEndTime;  // "a=range:clock=" texts
  std::vector<SdpMedia> media;
};

// Longest line and description accepted.
constexpr size_t kMaxSdpLine = 16384;
constexpr size_t kMaxSdpSize = 1 << 20;

// False, with a reason in error, for text that is not a session description
// (empty, over-long, no "v=" first, no line of the form "x="). Media lines that
// cannot be read are skipped with their attributes.
bool ParseSdp(const char* text, size_t length, SdpSession& session, std::string& error);

// The "a=sendonly"/"a=recvonly" test of one line (exactly 10 characters are
// compared): 1, 0, or -1 when the line is neither.
int SdpDirectionOf(const char* line, size_t length);

// The static RTP/AVP payload types (RFC 3551): codec name, clock rate and
// channels; false for dynamic and unassigned types.
bool StaticPayloadType(unsigned payloadFormat, const char*& codecName, unsigned& frequency, unsigned& channels);

// "npt=a-b" (also "npt=now-", "npt=a-"): start and end in seconds, end 0 when
// open; false when the text is no npt range.
bool ParseNptRange(const char* text, size_t length, double& start, double& end);

// Bytes of a hexadecimal configuration text ("000001B0F5"); NULL, size 0, for
// an absent, empty or malformed text. The caller frees with delete[].
unsigned char* parseGeneralConfigStr(char const* configStr, unsigned& configSize);
