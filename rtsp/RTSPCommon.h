// RTSP message text (RFC 2326) read from a byte range, apart from any socket:
// responses with their headers and body, the "$" frames of RTP interleaved on
// the RTSP connection, and the header values the client acts on. Everything a
// camera sends is capped before anything is allocated for it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Caps on what one message may carry.
constexpr size_t kRTSPMaxHeaderBytes = 32 * 1024;   // status line and headers together
constexpr size_t kRTSPMaxHeaderLines = 64;
constexpr size_t kRTSPMaxBodyBytes = 512 * 1024;    // an SDP or parameter text
constexpr size_t kRTSPMaxInterleavedFrame = 4 + 0xFFFF;

enum class RTSPParseResult { Incomplete, Complete, Malformed };

struct RTSPMessage {
  bool isResponse = true;
  int statusCode = 0;        // responses
  std::string reason;        // responses
  std::string method;        // requests a server sends to its client
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values trimmed
  std::string body;

  // The first value of a header (names compare case-insensitively), or null.
  const std::string* Find(const char* name) const;
  std::vector<std::string> FindAll(const char* name) const;
  // The CSeq header as a number; false when absent or not a number.
  bool CSeq(unsigned& cseq) const;
};

// Reads one message from the start of data. Leading CR/LF between messages are
// skipped. On Complete, consumed is the number of bytes the message (and the
// skipped line ends) took; on Malformed, error says why.
RTSPParseResult ParseRTSPMessage(const char* data, size_t size, RTSPMessage& out, size_t& consumed,
                                 std::string& error);

// One "$" frame: data[0] must be '$'. On Complete, payload points into data.
struct RTSPInterleavedFrame {
  unsigned char channel = 0;
  const unsigned char* payload = nullptr;
  size_t size = 0;
};
RTSPParseResult ParseInterleavedFrame(const unsigned char* data, size_t size, RTSPInterleavedFrame& out,
                                      size_t& consumed);

// "Session: id;timeout=n". The timeout defaults to 60 s. False for an empty or
// over-long id.
bool ParseSessionHeader(const std::string& value, std::string& id, unsigned& timeoutSeconds);

struct RTSPTransport {
  bool overTCP = false;
  bool multicast = false;
  bool hasInterleaved = false;
  unsigned char rtpChannel = 0, rtcpChannel = 1;
  bool hasServerPorts = false;
  unsigned short serverRTPPort = 0, serverRTCPPort = 0;
  std::string source;        // "source=" when given
  std::string destination;   // "destination=" when given
};
bool ParseTransportHeader(const std::string& value, RTSPTransport& out);

struct RTSPRTPInfo {
  std::string url;
  bool hasSeq = false;
  unsigned short seq = 0;
  bool hasRTPTime = false;
  unsigned rtpTime = 0;
};
// The entries of an "RTP-Info:" value (RFC 2326 12.33), in order.
std::vector<RTSPRTPInfo> ParseRTPInfoHeader(const std::string& value);

// URL pieces of "rtsp://[user[:password]@]host[:port][/suffix]". The host
// keeps IPv6 brackets off. False when the URL is not rtsp:// or the port is bad.
struct RTSPURL {
  std::string host;
  unsigned short port = 554;
  std::string suffix;   // from the first '/' after the host on, may be empty
};
bool ParseRTSPURL(const char* url, RTSPURL& out);

// The URL without "user:password@", as requests put it on the wire.
std::string RTSPURLWithoutCredentials(const char* url);

// User name and password of "rtsp://user:password@host/...": both outputs set
// to NULL, then heap copies (array delete) when the URL carries them.
bool parseRTSPURLUsernamePassword(char const* url, char*& username, char*& password);

// Case-insensitive comparison of ASCII text.
bool RTSPEqualsNoCase(const std::string& a, const char* b);
