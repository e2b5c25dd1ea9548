#include "rtsp/RTSPCommon.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Credentials {
  const char* url;
  bool found;
  const char* user;
  const char* password;
};

TEST(RTSPURL, CredentialsComeFromBeforeTheHostOnly) {
  const Credentials cases[] = {
      {"rtsp://admin:secret@10.0.0.5/stream", true, "admin", "secret"},
      {"RTSP://admin:secret@10.0.0.5:554/stream", true, "admin", "secret"},
      {"rtsp://admin@10.0.0.5/stream", true, "admin", ""},
      {"rtsp://admin:se:cr:et@10.0.0.5/stream", true, "admin", "se:cr:et"},
      {"rtsp://admin:p@ss@10.0.0.5/stream", true, "admin", "p@ss"},
      {"rtsp://:secret@10.0.0.5/", true, "", "secret"},
      {"rtsp://admin:secret@10.0.0.5", true, "admin", "secret"},
      {"rtsp://10.0.0.5/stream?user=a@b", false, nullptr, nullptr},
      {"rtsp://10.0.0.5/stream", false, nullptr, nullptr},
      {"http://admin:secret@10.0.0.5/", false, nullptr, nullptr},
      {"rtsp:/", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
  };
  for (const Credentials& c : cases) {
    SCOPED_TRACE(c.url);
    char* user = reinterpret_cast<char*>(1);
    char* password = reinterpret_cast<char*>(1);
    EXPECT_EQ(c.found, parseRTSPURLUsernamePassword(c.url, user, password));
    if (c.found) {
      ASSERT_NE(nullptr, user);
      ASSERT_NE(nullptr, password);
      EXPECT_STREQ(c.user, user);
      EXPECT_STREQ(c.password, password);
    } else {
      EXPECT_EQ(nullptr, user);
      EXPECT_EQ(nullptr, password);
    }
    delete[] user;
    delete[] password;
  }
  char* user = nullptr;
  char* password = nullptr;
  EXPECT_FALSE(parseRTSPURLUsernamePassword(nullptr, user, password));
}

TEST(RTSPURL, HostPortAndSuffixWithoutCredentials) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    unsigned short port;
    const char* suffix;
    const char* wire;
  } cases[] = {
      {"rtsp://admin:secret@10.0.0.5:8554/a/b", true, "10.0.0.5", 8554, "/a/b", "rtsp://10.0.0.5:8554/a/b"},
      {"rtsp://cam.local/stream", true, "cam.local", 554, "/stream", "rtsp://cam.local/stream"},
      {"rtsp://[::1]:9000/x", true, "::1", 9000, "/x", "rtsp://[::1]:9000/x"},
      {"rtsp://10.0.0.5", true, "10.0.0.5", 554, "", "rtsp://10.0.0.5"},
      {"rtsp://10.0.0.5:0/", false, "", 0, "", "rtsp://10.0.0.5:0/"},
      {"rtsp://10.0.0.5:70000/", false, "", 0, "", "rtsp://10.0.0.5:70000/"},
      {"rtsp://u:p@/x", false, "", 0, "", "rtsp:///x"},
      {"http://10.0.0.5/", false, "", 0, "", "http://10.0.0.5/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RTSPURL url;
    ASSERT_EQ(c.ok, ParseRTSPURL(c.url, url));
    if (c.ok) {
      EXPECT_EQ(c.host, url.host);
      EXPECT_EQ(c.port, url.port);
      EXPECT_EQ(c.suffix, url.suffix);
    }
    EXPECT_EQ(c.wire, RTSPURLWithoutCredentials(c.url));
  }
}

const char kDescribeReply[] =
    "RTSP/1.0 200 OK\r\n"
    "CSeq: 2\r\n"
    "Content-Base: rtsp://10.0.0.5/stream/\r\n"
    "Content-Type: application/sdp\r\n"
    "X-Folded: first\r\n"
    "  second\r\n"
    "Content-Length: 10\r\n"
    "\r\n"
    "v=0\r\ns=x\r\n";

TEST(RTSPMessageParse, ReadsStatusHeadersAndBodyOnlyOnceAllArrived) {
  const std::string text = std::string(kDescribeReply) + "RTSP/1.0 200 OK\nCSeq: 3\n\n";
  // Every split point: nothing completes before the last byte of the first message.
  const size_t firstLength = sizeof kDescribeReply - 1;
  for (size_t n = 0; n < firstLength; ++n) {
    RTSPMessage message;
    size_t consumed = 0;
    std::string error;
    ASSERT_EQ(RTSPParseResult::Incomplete, ParseRTSPMessage(text.data(), n, message, consumed, error)) << n;
  }
  RTSPMessage message;
  size_t consumed = 0;
  std::string error;
  ASSERT_EQ(RTSPParseResult::Complete, ParseRTSPMessage(text.data(), text.size(), message, consumed, error));
  EXPECT_EQ(firstLength, consumed);
  EXPECT_TRUE(message.isResponse);
  EXPECT_EQ(200, message.statusCode);
  EXPECT_EQ("OK", message.reason);
  unsigned cseq = 0;
  EXPECT_TRUE(message.CSeq(cseq));
  EXPECT_EQ(2u, cseq);
  ASSERT_NE(nullptr, message.Find("content-base"));
  EXPECT_EQ("rtsp://10.0.0.5/stream/", *message.Find("CONTENT-BASE"));
  EXPECT_EQ("first second", *message.Find("X-Folded"));
  EXPECT_EQ("v=0\r\ns=x\r\n", message.body);

  // The next message, with bare line feeds.
  ASSERT_EQ(RTSPParseResult::Complete,
            ParseRTSPMessage(text.data() + consumed, text.size() - consumed, message, consumed, error));
  EXPECT_TRUE(message.CSeq(cseq));
  EXPECT_EQ(3u, cseq);
  EXPECT_TRUE(message.body.empty());
}

TEST(RTSPMessageParse, ARequestFromTheServerIsRecognisedAsOne) {
  const std::string text = "\r\nGET_PARAMETER rtsp://10.0.0.5/ RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 2\r\n\r\nab";
  RTSPMessage message;
  size_t consumed = 0;
  std::string error;
  ASSERT_EQ(RTSPParseResult::Complete, ParseRTSPMessage(text.data(), text.size(), message, consumed, error));
  EXPECT_FALSE(message.isResponse);
  EXPECT_EQ("GET_PARAMETER", message.method);
  EXPECT_EQ(text.size(), consumed);
  EXPECT_EQ("ab", message.body);
  // Any token is a method name (RFC 2326), not only capitals.
  const std::string extension = "X-PING2.v1 rtsp://10.0.0.5/ RTSP/1.0\r\nCSeq: 10\r\n\r\n";
  ASSERT_EQ(RTSPParseResult::Complete,
            ParseRTSPMessage(extension.data(), extension.size(), message, consumed, error));
  EXPECT_EQ("X-PING2.v1", message.method);
}

TEST(RTSPMessageParse, MalformedOrOversizedResponsesAreRejectedWithAReason) {
  std::string manyHeaders = "RTSP/1.0 200 OK\r\n";
  for (int i = 0; i < 65; ++i) manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
  manyHeaders += "\r\n";
  const std::string endlessHeader = "RTSP/1.0 200 OK\r\nX: " + std::string(kRTSPMaxHeaderBytes, 'a');
  const struct Case {
    std::string text;
    const char* reason;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", "neither"},
      {"\x01\x02garbage\r\n\r\n", "neither"},
      // Letters could still start an extension method's request; braces cannot.
      {"{garbage} without end", "neither"},
      {"RTSP/1.0 2x0 OK\r\n\r\n", "status code"},
      {"RTSP/1.0 20 OK\r\n\r\n", "status code"},
      {"RTSP/1.0 2000 OK\r\n\r\n", "status code"},
      {"RTSP/1.0\r\n\r\n", "status line"},
      {"RTSP/1.0 200 OK\r\nno colon here\r\n\r\n", "without a name"},
      {"RTSP/1.0 200 OK\r\n: empty name\r\n\r\n", "without a name"},
      {"RTSP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", "Content-Length"},
      {"RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", "Content-Length"},
      {"RTSP/1.0 200 OK\r\nContent-Length: 4294967295\r\n\r\n", "exceeds"},
      {"RTSP/1.0 200 OK\r\nContent-Length: " + std::to_string(kRTSPMaxBodyBytes + 1) + "\r\n\r\n", "exceeds"},
      {manyHeaders, "header lines"},
      {"RTSP/1.0 200 OK\r\nSession: 1\rX-Injected: 1\r\n\r\n", "control character"},
      {"RTSP/1.0 200 OK\r\nSession: 4F2A19\r\n \rX-Injected: 1\r\n\r\n", "control character"},
      {std::string("RTSP/1.0 200 OK\r\nX: a\0b\r\n\r\n", 27), "control character"},
      {endlessHeader, "longer than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    RTSPMessage message;
    size_t consumed = 0;
    std::string error;
    ASSERT_EQ(RTSPParseResult::Malformed, ParseRTSPMessage(c.text.data(), c.text.size(), message, consumed, error));
    EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
  }
}

TEST(RTSPMessageParse, InterleavedFramesUpToTheFullSixteenBitLength) {
  std::string frame = "$\x01";
  frame += static_cast<char>(0xFF);
  frame += static_cast<char>(0xFF);
  frame += std::string(0xFFFF, 'p');
  frame += "RTSP";
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(frame.data());
  RTSPInterleavedFrame out;
  size_t consumed = 0;
  EXPECT_EQ(RTSPParseResult::Incomplete, ParseInterleavedFrame(bytes, 3, out, consumed));
  EXPECT_EQ(RTSPParseResult::Incomplete, ParseInterleavedFrame(bytes, 4 + 0xFFFE, out, consumed));
  ASSERT_EQ(RTSPParseResult::Complete, ParseInterleavedFrame(bytes, frame.size(), out, consumed));
  EXPECT_EQ(1, out.channel);
  EXPECT_EQ(0xFFFFu, out.size);
  EXPECT_EQ(bytes + 4, out.payload);
  EXPECT_EQ(kRTSPMaxInterleavedFrame, consumed);
  EXPECT_EQ(RTSPParseResult::Malformed, ParseInterleavedFrame(bytes + consumed, 4, out, consumed));
}

TEST(RTSPHeaders, SessionIdAndTimeout) {
  const struct Case {
    const char* value;
    bool ok;
    const char* id;
    unsigned timeout;
  } cases[] = {
      {"47112344;timeout=30", true, "47112344", 30},
      {"47112344", true, "47112344", 60},
      {"abc ; timeout=x", true, "abc", 60},
      {"abc;timeout=0", true, "abc", 60},
      {"", false, "", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string id;
    unsigned timeout = 0;
    ASSERT_EQ(c.ok, ParseSessionHeader(c.value, id, timeout));
    if (c.ok) {
      EXPECT_EQ(c.id, id);
    }
    EXPECT_EQ(c.timeout, timeout);
  }
  std::string id;
  unsigned timeout = 0;
  EXPECT_FALSE(ParseSessionHeader(std::string(300, 's'), id, timeout));
}

TEST(RTSPHeaders, TransportChannelsAndServerPorts) {
  RTSPTransport t;
  ASSERT_TRUE(ParseTransportHeader("RTP/AVP/TCP;unicast;interleaved=4-5;ssrc=1A2B;mode=\"PLAY\"", t));
  EXPECT_TRUE(t.overTCP);
  EXPECT_TRUE(t.hasInterleaved);
  EXPECT_EQ(4, t.rtpChannel);
  EXPECT_EQ(5, t.rtcpChannel);
  EXPECT_FALSE(t.hasServerPorts);

  ASSERT_TRUE(ParseTransportHeader(
      "RTP/AVP;unicast;client_port=41000-41001;server_port=6970-6971;source=10.0.0.5", t));
  EXPECT_FALSE(t.overTCP);
  EXPECT_TRUE(t.hasServerPorts);
  EXPECT_EQ(6970, t.serverRTPPort);
  EXPECT_EQ(6971, t.serverRTCPPort);
  EXPECT_EQ("10.0.0.5", t.source);

  ASSERT_TRUE(ParseTransportHeader("RTP/AVP/UDP;multicast;destination=232.0.0.1;server_port=7000", t));
  EXPECT_TRUE(t.multicast);
  EXPECT_EQ(7001, t.serverRTCPPort);

  const char* bad[] = {"", "RAW/RAW/UDP;unicast", "RTP/AVP/TCP;interleaved=300-301",
                       "RTP/AVP;server_port=70000-70001", "RTP/AVP;server_port=-"};
  for (const char* value : bad) EXPECT_FALSE(ParseTransportHeader(value, t)) << value;
}

TEST(RTSPHeaders, RTPInfoEntriesEvenWithCommasInURLs) {
  std::vector<RTSPRTPInfo> infos = ParseRTPInfoHeader(
      "url=rtsp://h/s/stream=0;seq=65520;rtptime=3000000000, url=rtsp://h/s,x/stream=1;seq=7,url=rtsp://h/s/3");
  ASSERT_EQ(3u, infos.size());
  EXPECT_EQ("rtsp://h/s/stream=0", infos[0].url);
  EXPECT_TRUE(infos[0].hasSeq);
  EXPECT_EQ(65520, infos[0].seq);
  EXPECT_EQ(3000000000u, infos[0].rtpTime);
  EXPECT_EQ("rtsp://h/s,x/stream=1", infos[1].url);
  EXPECT_EQ(7, infos[1].seq);
  EXPECT_FALSE(infos[1].hasRTPTime);
  EXPECT_FALSE(infos[2].hasSeq);
  EXPECT_TRUE(ParseRTPInfoHeader("").empty());
  EXPECT_FALSE(ParseRTPInfoHeader("url=x;seq=70000")[0].hasSeq);
}

}  // namespace
