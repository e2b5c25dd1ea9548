/*
 * Parses an SDP description into an SdpSession. ParseSdp splits the text into lines and insists
 * that the first well-formed line is v=. It gives lines before the first m= to ParseSessionLine,
 * and later lines to the most recent SdpMedia through ParseMediaAttribute. Media lines that match
 * no rule are tested for a direction and otherwise kept as unknown text. Payload types from the
 * static table give default codec values, which a later a=rtpmap for the same type overwrites.
 * ParseNptRange and parseGeneralConfigStr are also exported for RTSP headers and fmtp config
 * strings.
 */
#include "rtsp/Sdp.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "rtsp/NumberText.h"

namespace {

// A view into the caller's text, not a copy; it is valid only while ParseSdp runs.
struct Line {
  const char* text;
  size_t length;
  // Prefixes are matched without regard to case, so "A=RTPMAP:" is accepted.
  bool startsWith(const char* prefix) const {
    size_t n = strlen(prefix);
    return length >= n && strncasecmp(text, prefix, n) == 0;
  }
  std::string after(size_t n) const { return std::string(text + n, length - n); }
};

// Casting to unsigned char keeps ctype functions defined for bytes above 127; Upper and Lower do
// the same.
std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads an unsigned decimal number in [min, max]; false on anything else.
bool ReadUnsigned(const std::string& text, unsigned long max, unsigned long& value) {
  // Requiring a leading digit refuses signs and spaces, which strtoul would otherwise accept, and
  // "-1" would wrap to a huge value.
  if (text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  // errno is cleared so an overflow reported by strtoul is not confused with an earlier error.
  errno = 0;
  unsigned long parsed = strtoul(text.c_str(), &end, 10);
  if (errno || *end != '\0' || parsed > max) return false;
  value = parsed;
  return true;
}

// Only spaces separate words; runs of spaces give no empty words, but tabs stay inside words.
std::vector<std::string> SplitSpaces(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// "c=IN IP4 192.0.2.1/127" -> "192.0.2.1"
std::string ConnectionAddress(const std::string& value) {
  std::vector<std::string> words = SplitSpaces(value);
  if (words.size() < 3 || words[0] != "IN") return "";
  return words[2].substr(0, words[2].find('/'));
}

// "m=video 0 RTP/AVP 96": false when the line cannot be read.
bool ParseMediaLine(const std::string& value, SdpMedia& media) {
  std::vector<std::string> words = SplitSpaces(value);
  if (words.size() < 4) return false;
  unsigned long port = 0, format = 0;
  // A port may carry "/count", as in "5004/2"; only the port is kept.
  if (!ReadUnsigned(words[1].substr(0, words[1].find('/')), 65535, port)) return false;
  media.mediumName = words[0];
  media.clientPort = static_cast<unsigned short>(port);
  std::string protocol = Upper(words[2]);
  // Any RTP/AVP or RTP/SAVP profile, such as RTP/AVPF, counts as RTP; any other protocol counts as
  // UDP.
  media.protocolName = protocol.compare(0, 7, "RTP/AVP") == 0 || protocol.compare(0, 8, "RTP/SAVP") == 0 ? "RTP" : "UDP";
  // Only the first payload type listed on the m= line is used for this medium.
  if (!ReadUnsigned(words[3], 127, format)) return false;
  media.payloadFormat = static_cast<unsigned char>(format);
  const char* codec = nullptr;
  unsigned frequency = 0, channels = 1;
  // For static types, this fills in defaults that a matching rtpmap line can replace.
  if (StaticPayloadType(media.payloadFormat, codec, frequency, channels)) {
    media.codecName = codec;
    media.timestampFrequency = frequency;
    media.numChannels = channels;
  }
  return true;
}

// "96 H264/90000[/2]" for this medium's payload type.
bool ParseRtpmap(const std::string& value, SdpMedia& media) {
  size_t space = value.find(' ');
  unsigned long format = 0;
  if (space == std::string::npos || !ReadUnsigned(value.substr(0, space), 127, format)) return false;
  if (format != media.payloadFormat) return true;  // another payload type of the line: not ours
  std::string rest = Trim(value.substr(space + 1));
  size_t slash = rest.find('/');
  // The codec name is upper-cased, which is what CreatePayloadFormatForCodec compares against.
  media.codecName = Upper(rest.substr(0, slash));
  if (slash != std::string::npos) {
    std::string numbers = rest.substr(slash + 1);
    size_t second = numbers.find('/');
    unsigned long frequency = 0, channels = 1;
    // A clock rate that cannot be read leaves the earlier value, and a channel count of 0 is
    // ignored.
    if (ReadUnsigned(numbers.substr(0, second), 0xFFFFFFFFul, frequency))
      media.timestampFrequency = static_cast<unsigned>(frequency);
    if (second != std::string::npos && ReadUnsigned(numbers.substr(second + 1), 255, channels) && channels > 0)
      media.numChannels = static_cast<unsigned>(channels);
  }
  return true;
}

// "96 packetization-mode=1;sprop-parameter-sets=Z0IA,aM4=" for our type.
bool ParseFmtp(const std::string& value, SdpMedia& media) {
  size_t space = value.find(' ');
  unsigned long format = 0;
  if (space == std::string::npos || !ReadUnsigned(value.substr(0, space), 127, format)) return false;
  if (format != media.payloadFormat) return true;
  std::string rest = value.substr(space + 1);
  size_t at = 0;
  // "<=" lets a trailing item without ';' be read; an empty rest gives one empty item and the loop
  // ends.
  while (at <= rest.size()) {
    size_t end = rest.find(';', at);
    if (end == std::string::npos) end = rest.size();
    std::string item = Trim(rest.substr(at, end - at));
    if (!item.empty()) {
      size_t equals = item.find('=');
      // Names are lower-cased and trimmed, so "SizeLength" matches a lookup of "sizelength". An
      // item without '=' gets an empty value.
      std::string name = Lower(Trim(item.substr(0, equals)));
      std::string attributeValue = equals == std::string::npos ? "" : Trim(item.substr(equals + 1));
      // A repeated name replaces the earlier value, so the last occurrence wins.
      bool replaced = false;
      for (auto& attribute : media.attributes)
        if (attribute.first == name) {
          attribute.second = attributeValue;
          replaced = true;
        }
      if (!replaced) media.attributes.emplace_back(name, attributeValue);
    }
    at = end + 1;
  }
  return true;
}

bool ParseRangeAttribute(const std::string& value, double& start, double& end, std::string* absStart,
                         std::string* absEnd) {
  // npt ranges are tried first; "clock=" ranges are accepted only when the caller supplies strings
  // for their absolute times.
  if (ParseNptRange(value.data(), value.size(), start, end)) return true;
  if (value.compare(0, 6, "clock=") == 0 && absStart && absEnd) {
    std::string range = value.substr(6);
    size_t dash = range.find('-');
    *absStart = Trim(range.substr(0, dash));
    *absEnd = dash == std::string::npos ? "" : Trim(range.substr(dash + 1));
    return true;
  }
  return false;
}

// Attribute lines of a media description; false when none of them applies.
bool ParseMediaAttribute(const Line& line, SdpMedia& media) {
  if (line.startsWith("a=rtpmap:")) return ParseRtpmap(line.after(9), media);
  if (line.startsWith("a=control:")) {
    media.controlPath = Trim(line.after(10));
    return true;
  }
  // Media level passes no strings, so a clock= range fails here and the line ends up in
  // unknownLines.
  if (line.startsWith("a=range:")) return ParseRangeAttribute(Trim(line.after(8)), media.playStartTime, media.playEndTime, nullptr, nullptr);
  if (line.startsWith("a=fmtp:")) return ParseFmtp(line.after(7), media);
  if (line.startsWith("a=rtcp-mux")) {
    media.rtcpMux = true;
    return true;
  }
  // "a=x-dimensions:640,480": both numbers must be present and at most 65535, or the line is not
  // applied.
  if (line.startsWith("a=x-dimensions:")) {
    std::string value = line.after(15);
    size_t comma = value.find(',');
    unsigned long width = 0, height = 0;
    if (comma == std::string::npos || !ReadUnsigned(Trim(value.substr(0, comma)), 65535, width) ||
        !ReadUnsigned(Trim(value.substr(comma + 1)), 65535, height))
      return false;
    media.videoWidth = static_cast<unsigned short>(width);
    media.videoHeight = static_cast<unsigned short>(height);
    return true;
  }
  if (line.startsWith("a=framerate:") || line.startsWith("a=x-framerate:")) {
    std::string value = Trim(line.after(line.startsWith("a=framerate:") ? 12 : 14));
    double rate = 0;
    // The rate is truncated: 29.97 is stored as 29.
    if (!ParseDecimal(value.data(), value.size(), rate) || rate < 0 || rate > 1000) return false;
    media.videoFPS = static_cast<unsigned>(rate);
    return true;
  }
  if (line.startsWith("c=")) {
    media.connectionEndpoint = ConnectionAddress(line.after(2));
    return true;
  }
  if (line.startsWith("b=AS:")) {
    unsigned long bandwidth = 0;
    if (!ReadUnsigned(Trim(line.after(5)), 0xFFFFFFFFul, bandwidth)) return false;
    media.bandwidth = static_cast<unsigned>(bandwidth);
    return true;
  }
  return false;
}

// s= and i= keep their text untrimmed; a range that fails to parse leaves the session's defaults
// in place.
void ParseSessionLine(const Line& line, SdpSession& session) {
  if (line.startsWith("s=")) session.sessionName = line.after(2);
  else if (line.startsWith("i=")) session.sessionDescription = line.after(2);
  else if (line.startsWith("c=")) session.connectionEndpoint = ConnectionAddress(line.after(2));
  else if (line.startsWith("a=control:")) session.controlPath = Trim(line.after(10));
  else if (line.startsWith("a=type:")) session.mediaSessionType = Trim(line.after(7));
  else if (line.startsWith("a=range:"))
    ParseRangeAttribute(Trim(line.after(8)), session.maxPlayStartTime, session.maxPlayEndTime, &session.absStartTime,
                        &session.absEndTime);
  // Direction lines at session level are ignored: the flag belongs to media.
}

}  // namespace

// Only the first ten characters are compared, case-sensitively: 1 for sendonly, 0 for recvonly, -1
// for anything else.
int SdpDirectionOf(const char* line, size_t length) {
  if (!line || length < 10) return -1;
  if (strncmp(line, "a=sendonly", 10) == 0) return 1;
  if (strncmp(line, "a=recvonly", 10) == 0) return 0;
  return -1;
}

bool StaticPayloadType(unsigned payloadFormat, const char*& codecName, unsigned& frequency, unsigned& channels) {
  struct Entry {
    unsigned type;
    const char* name;
    unsigned frequency, channels;
  };
  // Static payload types with their clock rate and channel count; the lookup is linear.
  static const Entry kTable[] = {
      {0, "PCMU", 8000, 1},   {3, "GSM", 8000, 1},    {4, "G723", 8000, 1},    {5, "DVI4", 8000, 1},
      {6, "DVI4", 16000, 1},  {7, "LPC", 8000, 1},    {8, "PCMA", 8000, 1},    {9, "G722", 8000, 1},
      {10, "L16", 44100, 2},  {11, "L16", 44100, 1},  {12, "QCELP", 8000, 1},  {13, "CN", 8000, 1},
      {14, "MPA", 90000, 1},  {15, "G728", 8000, 1},  {16, "DVI4", 11025, 1},  {17, "DVI4", 22050, 1},
      {18, "G729", 8000, 1},  {25, "CELB", 90000, 1}, {26, "JPEG", 90000, 1},  {28, "NV", 90000, 1},
      {31, "H261", 90000, 1}, {32, "MPV", 90000, 1},  {33, "MP2T", 90000, 1},  {34, "H263", 90000, 1}};
  for (const Entry& entry : kTable) {
    if (entry.type != payloadFormat) continue;
    codecName = entry.name;
    frequency = entry.frequency;
    channels = entry.channels;
    return true;
  }
  return false;
}

namespace {

// One npt time: seconds ("12.5") or hours:minutes:seconds ("0:01:02.5").
bool ParseNptTime(const std::string& text, double& seconds) {
  size_t firstColon = text.find(':');
  if (firstColon == std::string::npos) return ParseDecimal(text.data(), text.size(), seconds);
  size_t secondColon = text.find(':', firstColon + 1);
  if (secondColon == std::string::npos) return false;
  unsigned long hours = 0, minutes = 0;
  double rest = 0;
  std::string secondsText = text.substr(secondColon + 1);
  // Hours are limited to 1000000 and minutes to 59, and seconds must lie in [0, 60). "0:01:02.5"
  // gives 62.5.
  if (!ReadUnsigned(text.substr(0, firstColon), 1000000, hours) ||
      !ReadUnsigned(text.substr(firstColon + 1, secondColon - firstColon - 1), 59, minutes) ||
      !ParseDecimal(secondsText.data(), secondsText.size(), rest) || rest < 0 || rest >= 60)
    return false;
  seconds = static_cast<double>(hours) * 3600 + static_cast<double>(minutes) * 60 + rest;
  return true;
}

}  // namespace

bool ParseNptRange(const char* text, size_t length, double& start, double& end) {
  std::string value(text, length);
  // The "npt=" prefix is matched case-sensitively, unlike SDP line prefixes.
  if (value.compare(0, 4, "npt=") != 0) return false;
  value = Trim(value.substr(4));
  size_t dash = value.find('-');
  if (dash == std::string::npos) return false;
  std::string first = Trim(value.substr(0, dash)), second = Trim(value.substr(dash + 1));
  double parsedStart = 0, parsedEnd = 0;
  // "-b" (RFC 2326 section 3.6) has an end and no start.
  bool startOmitted = first.empty() && !second.empty();
  // "now" and an omitted start both leave start at 0; an empty end leaves end at 0, so "10-" gives
  // start 10 and end 0.
  if (first != "now" && !startOmitted && !ParseNptTime(first, parsedStart)) return false;
  if (!second.empty() && !ParseNptTime(second, parsedEnd)) return false;
  if (parsedStart < 0 || parsedEnd < 0) return false;
  start = parsedStart;
  end = parsedEnd;
  return true;
}

bool ParseSdp(const char* text, size_t length, SdpSession& session, std::string& error) {
  // The session is reset first, so a failure leaves no parts of an earlier description behind.
  session = SdpSession();
  if (!text || length == 0) {
    error = "empty SDP description";
    return false;
  }
  if (length > kMaxSdpSize) {
    error = "SDP description too long";
    return false;
  }
  bool sawVersion = false, skippingMedia = false;
  size_t at = 0;
  while (at < length) {
    // Lines end at '\n', '\r' or NUL; a "\r\n" pair gives an empty line that is skipped.
    size_t end = at;
    while (end < length && text[end] != '\n' && text[end] != '\r' && text[end] != '\0') ++end;
    Line line = {text + at, end - at};
    if (end < length && text[end] == '\0') length = end;  // text ends at a NUL
    // Skipping past the terminator; at may step one past length, which ends the loop.
    at = end + 1;
    if (line.length == 0) continue;
    if (line.length > kMaxSdpLine) {
      error = "SDP line too long";
      return false;
    }
    // Every line is "<letter>=<value>"; others are skipped.
    if (line.length < 2 || line.text[1] != '=' || !isalpha(static_cast<unsigned char>(line.text[0]))) continue;
    if (!sawVersion) {
      if (!line.startsWith("v=")) {
        error = "SDP description does not begin with \"v=\"";
        return false;
      }
      sawVersion = true;
      continue;
    }
    if (line.startsWith("m=")) {
      SdpMedia media;
      // A media line that cannot be read sets skippingMedia, so its attribute lines are ignored
      // until the next m=.
      skippingMedia = !ParseMediaLine(line.after(2), media);
      if (!skippingMedia) session.media.push_back(std::move(media));
      continue;
    }
    // Only lines before any m= line belong to the session.
    if (session.media.empty() && !skippingMedia) {
      ParseSessionLine(line, session);
      continue;
    }
    if (skippingMedia) continue;
    SdpMedia& media = session.media.back();
    if (ParseMediaAttribute(line, media)) continue;
    int direction = SdpDirectionOf(line.text, line.length);
    if (direction >= 0) {
      media.directionFlag = direction;
      continue;
    }
    // A copy of the whole line, kept for callers that need attributes not parsed here.
    media.unknownLines.push_back(line.after(0));
  }
  if (!sawVersion) {
    error = "no SDP lines";
    return false;
  }
  return true;
}

// Decodes a hex string, two digits per byte: "0A1B" gives bytes 0x0A 0x1B with configSize 2. Empty
// or odd-length input, or any non-hex digit, gives NULL with configSize 0. The caller owns the
// array and frees it with delete[].
unsigned char* parseGeneralConfigStr(char const* configStr, unsigned& configSize) {
  configSize = 0;
  if (!configStr) return nullptr;
  size_t length = strlen(configStr);
  if (length == 0 || length % 2 != 0) return nullptr;
  auto* bytes = new unsigned char[length / 2];
  for (size_t i = 0; i < length / 2; ++i) {
    int high = isxdigit(static_cast<unsigned char>(configStr[2 * i])) ? 1 : 0;
    int low = isxdigit(static_cast<unsigned char>(configStr[2 * i + 1])) ? 1 : 0;
    if (!high || !low) {
      delete[] bytes;
      return nullptr;
    }
    char pair[3] = {configStr[2 * i], configStr[2 * i + 1], 0};
    // Both characters have been checked as hex digits, so strtoul reads the whole pair.
    bytes[i] = static_cast<unsigned char>(strtoul(pair, nullptr, 16));
  }
  configSize = static_cast<unsigned>(length / 2);
  return bytes;
}
