#include "rtsp/RTSPCommon.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "Common/StringUtil.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const char* begin, const char* end) {
  while (begin < end && IsSpace(*begin)) ++begin;
  while (end > begin && (IsSpace(end[-1]) || end[-1] == '\r')) --end;
  return std::string(begin, end);
}

// A decimal number of at most maxDigits digits, all of text.
bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long& out) {
  if (text.empty() || text.size() > 20) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > max) return false;
  }
  out = value;
  return true;
}

// "a-b" or "a" as two numbers up to max; b defaults to a + 1.
bool ParsePair(const std::string& text, unsigned long long max, unsigned long long& a, unsigned long long& b) {
  size_t dash = text.find('-');
  if (!ParseUnsigned(text.substr(0, dash), max, a)) return false;
  if (dash == std::string::npos) {
    b = a + 1 <= max ? a + 1 : a;
    return true;
  }
  return ParseUnsigned(text.substr(dash + 1), max, b);
}

// Splits "k=v;k2;k3=v3" into trimmed parts.
std::vector<std::string> SplitParams(const std::string& value, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(separator, start);
    if (end == std::string::npos) end = value.size();
    std::string part = Trim(value.data() + start, value.data() + end);
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// Finds the end of the header section: the offset just past the empty line,
// or 0 when it has not arrived yet.
size_t HeaderEnd(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '\n') continue;
    if (i + 1 < size && data[i + 1] == '\n') return i + 2;
    if (i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
  }
  return 0;
}

bool ParseStartLine(const std::string& line, RTSPMessage& out, std::string& error) {
  if (StartsWithNoCase(line, "RTSP/")) {
    size_t sp = line.find(' ');
    if (sp == std::string::npos || line.size() < sp + 4) {
      error = "malformed status line";
      return false;
    }
    unsigned long long code = 0;
    if (!ParseUnsigned(line.substr(sp + 1, 3), 999, code) || code < 100 ||
        (line.size() > sp + 4 && line[sp + 4] != ' ')) {
      error = "malformed status code";
      return false;
    }
    out.isResponse = true;
    out.statusCode = static_cast<int>(code);
    out.reason = line.size() > sp + 5 ? line.substr(sp + 5) : std::string();
    return true;
  }
  // A request from the server: "METHOD url RTSP/1.0".
  size_t sp = line.find(' ');
  size_t version = line.rfind(" RTSP/");
  if (sp == 0 || sp == std::string::npos || version == std::string::npos || version < sp) {
    error = "neither a response nor a request";
    return false;
  }
  // Any token names a method (RFC 2326): cameras send extensions such as "X-PING2".
  for (size_t i = 0; i < sp; ++i) {
    if (!IsHttpTokenChar(line[i])) {
      error = "neither a response nor a request";
      return false;
    }
  }
  out.isResponse = false;
  out.method = line.substr(0, sp);
  return true;
}

}  // namespace

bool RTSPEqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

const std::string* RTSPMessage::Find(const char* name) const {
  for (const auto& header : headers)
    if (RTSPEqualsNoCase(header.first, name)) return &header.second;
  return nullptr;
}

std::vector<std::string> RTSPMessage::FindAll(const char* name) const {
  std::vector<std::string> values;
  for (const auto& header : headers)
    if (RTSPEqualsNoCase(header.first, name)) values.push_back(header.second);
  return values;
}

bool RTSPMessage::CSeq(unsigned& cseq) const {
  const std::string* value = Find("CSeq");
  unsigned long long number = 0;
  if (!value || !ParseUnsigned(*value, 0xFFFFFFFFull, number)) return false;
  cseq = static_cast<unsigned>(number);
  return true;
}

RTSPParseResult ParseRTSPMessage(const char* data, size_t size, RTSPMessage& out, size_t& consumed,
                                 std::string& error) {
  out = RTSPMessage();
  size_t skipped = 0;
  while (skipped < size && (data[skipped] == '\r' || data[skipped] == '\n')) ++skipped;
  data += skipped;
  size -= skipped;

  size_t headerEnd = HeaderEnd(data, size < kRTSPMaxHeaderBytes ? size : kRTSPMaxHeaderBytes);
  if (headerEnd == 0) {
    if (size >= kRTSPMaxHeaderBytes) {
      error = "response headers longer than " + std::to_string(kRTSPMaxHeaderBytes) + " bytes";
      return RTSPParseResult::Malformed;
    }
    // Reject a start that can never become a message before waiting for more.
    if (size >= 5 && strncasecmp(data, "RTSP/", 5) != 0 && !IsHttpTokenChar(data[0])) {
      error = "neither a response nor a request";
      return RTSPParseResult::Malformed;
    }
    return RTSPParseResult::Incomplete;
  }

  const char* end = data + headerEnd;
  const char* line = data;
  bool first = true;
  while (line < end) {
    const char* eol = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
    std::string text = Trim(line, eol);
    bool continuation = line < eol && IsSpace(*line);
    line = eol + 1;
    if (text.empty() && !continuation) break;  // the empty line
    if (first) {
      if (!ParseStartLine(text, out, error)) return RTSPParseResult::Malformed;
      first = false;
      continue;
    }
    // A stray CR inside a line, folded or not, would end a header of a
    // request we echo it into.
    for (char c : text) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
        error = "control character in a header line";
        return RTSPParseResult::Malformed;
      }
    }
    if (continuation) {
      if (out.headers.empty()) {
        error = "continuation line without a header";
        return RTSPParseResult::Malformed;
      }
      out.headers.back().second += " " + text;
      continue;
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) {
      error = "header line without a name";
      return RTSPParseResult::Malformed;
    }
    if (out.headers.size() >= kRTSPMaxHeaderLines) {
      error = "more than " + std::to_string(kRTSPMaxHeaderLines) + " header lines";
      return RTSPParseResult::Malformed;
    }
    out.headers.emplace_back(Trim(text.data(), text.data() + colon),
                             Trim(text.data() + colon + 1, text.data() + text.size()));
  }

  unsigned long long length = 0;
  if (const std::string* value = out.Find("Content-Length")) {
    if (!ParseUnsigned(*value, 0xFFFFFFFFull, length)) {
      error = "malformed Content-Length";
      return RTSPParseResult::Malformed;
    }
    if (length > kRTSPMaxBodyBytes) {
      error = "body of " + std::to_string(length) + " bytes exceeds " + std::to_string(kRTSPMaxBodyBytes);
      return RTSPParseResult::Malformed;
    }
  }
  if (size - headerEnd < length) return RTSPParseResult::Incomplete;
  out.body.assign(data + headerEnd, static_cast<size_t>(length));
  consumed = skipped + headerEnd + static_cast<size_t>(length);
  return RTSPParseResult::Complete;
}

RTSPParseResult ParseInterleavedFrame(const unsigned char* data, size_t size, RTSPInterleavedFrame& out,
                                      size_t& consumed) {
  if (size < 4) return RTSPParseResult::Incomplete;
  if (data[0] != '$') return RTSPParseResult::Malformed;
  size_t length = (static_cast<size_t>(data[2]) << 8) | data[3];
  if (size < 4 + length) return RTSPParseResult::Incomplete;
  out.channel = data[1];
  out.payload = data + 4;
  out.size = length;
  consumed = 4 + length;
  return RTSPParseResult::Complete;
}

bool ParseSessionHeader(const std::string& value, std::string& id, unsigned& timeoutSeconds) {
  std::vector<std::string> parts = SplitParams(value, ';');
  timeoutSeconds = 60;
  if (parts.empty() || parts[0].size() > 256) return false;
  id = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    unsigned long long seconds = 0;
    if (StartsWithNoCase(parts[i], "timeout=") && ParseUnsigned(parts[i].substr(8), 0xFFFFFFFFull, seconds) &&
        seconds > 0)
      timeoutSeconds = static_cast<unsigned>(seconds);
  }
  return true;
}

bool ParseTransportHeader(const std::string& value, RTSPTransport& out) {
  out = RTSPTransport();
  // Several transports may be listed; a server answers with one.
  std::vector<std::string> parts = SplitParams(value.substr(0, value.find(',')), ';');
  if (parts.empty() || !StartsWithNoCase(parts[0], "RTP/AVP")) return false;
  out.overTCP = StartsWithNoCase(parts[0], "RTP/AVP/TCP");
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    unsigned long long a = 0, b = 0;
    if (RTSPEqualsNoCase(p, "multicast")) {
      out.multicast = true;
    } else if (StartsWithNoCase(p, "interleaved=")) {
      if (!ParsePair(p.substr(12), 255, a, b)) return false;
      out.hasInterleaved = true;
      out.rtpChannel = static_cast<unsigned char>(a);
      out.rtcpChannel = static_cast<unsigned char>(b);
    } else if (StartsWithNoCase(p, "server_port=")) {
      if (!ParsePair(p.substr(12), 65535, a, b)) return false;
      out.hasServerPorts = true;
      out.serverRTPPort = static_cast<unsigned short>(a);
      out.serverRTCPPort = static_cast<unsigned short>(b);
    } else if (StartsWithNoCase(p, "source=")) {
      out.source = p.substr(7);
    } else if (StartsWithNoCase(p, "destination=")) {
      out.destination = p.substr(12);
    }
  }
  return true;
}

std::vector<RTSPRTPInfo> ParseRTPInfoHeader(const std::string& value) {
  // Entries are separated by commas, but a URL may hold commas too: an entry
  // starts only where "url=" follows a comma.
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i == value.size() || (value[i] == ',' && StartsWithNoCase(Trim(value.data() + i + 1,
                                                                        value.data() + value.size()), "url="))) {
      entries.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<RTSPRTPInfo> infos;
  for (const std::string& entry : entries) {
    RTSPRTPInfo info;
    for (const std::string& p : SplitParams(entry, ';')) {
      unsigned long long number = 0;
      if (StartsWithNoCase(p, "url=")) {
        info.url = p.substr(4);
      } else if (StartsWithNoCase(p, "seq=") && ParseUnsigned(p.substr(4), 0xFFFF, number)) {
        info.hasSeq = true;
        info.seq = static_cast<unsigned short>(number);
      } else if (StartsWithNoCase(p, "rtptime=") && ParseUnsigned(p.substr(8), 0xFFFFFFFFull, number)) {
        info.hasRTPTime = true;
        info.rtpTime = static_cast<unsigned>(number);
      }
    }
    if (!info.url.empty() || info.hasSeq || info.hasRTPTime) infos.push_back(info);
  }
  return infos;
}

namespace {

// The part between "rtsp://" and the host: "user:password@" ends at the last
// '@' before the first '/' (a host name holds none, a password may); npos
// when the URL carries none.
size_t CredentialsEnd(const char* url) {
  const char* rest = url + 7;
  const char* slash = strchr(rest, '/');
  size_t limit = slash ? static_cast<size_t>(slash - rest) : strlen(rest);
  const void* at = memrchr(rest, '@', limit);
  return at ? static_cast<size_t>(static_cast<const char*>(at) - rest) : std::string::npos;
}

bool IsRTSPScheme(const char* url) { return url && strncasecmp(url, "rtsp://", 7) == 0; }

char* HeapCopy(const char* begin, size_t length) {
  char* copy = new char[length + 1];
  memcpy(copy, begin, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

bool parseRTSPURLUsernamePassword(char const* url, char*& username, char*& password) {
  username = password = nullptr;
  if (!IsRTSPScheme(url)) return false;
  size_t credentialsEnd = CredentialsEnd(url);
  if (credentialsEnd == std::string::npos) return false;
  const char* rest = url + 7;
  const char* at = rest + credentialsEnd;
  const char* colon = static_cast<const char*>(memchr(rest, ':', static_cast<size_t>(at - rest)));
  const char* userEnd = colon ? colon : at;
  username = HeapCopy(rest, static_cast<size_t>(userEnd - rest));
  password = colon ? HeapCopy(colon + 1, static_cast<size_t>(at - colon - 1)) : HeapCopy(at, 0);
  return true;
}

std::string RTSPURLWithoutCredentials(const char* url) {
  if (!url) return std::string();
  if (!IsRTSPScheme(url)) return url;
  size_t credentialsEnd = CredentialsEnd(url);
  if (credentialsEnd == std::string::npos) return url;
  return std::string(url, 7) + (url + 7 + credentialsEnd + 1);
}

bool ParseRTSPURL(const char* url, RTSPURL& out) {
  out = RTSPURL();
  if (!IsRTSPScheme(url)) return false;
  std::string rest = RTSPURLWithoutCredentials(url).substr(7);
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  out.suffix = slash == std::string::npos ? std::string() : rest.substr(slash);
  size_t portColon = std::string::npos;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    out.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      portColon = close + 1;
    }
  } else {
    portColon = authority.find(':');
    out.host = authority.substr(0, portColon);
  }
  if (out.host.empty()) return false;
  if (portColon != std::string::npos) {
    unsigned long long port = 0;
    if (!ParseUnsigned(authority.substr(portColon + 1), 65535, port) || port == 0) return false;
    out.port = static_cast<unsigned short>(port);
  }
  return true;
}
