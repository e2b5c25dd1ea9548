#include "ExternalAnalytics/HTTPHelper.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <thread>

#include "Common/SimpleSocket.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "FakeHttpDevice.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

const char kOkHeader[] = "HTTP/1.1 200 OK\r\nServer: cam\r\n\r\n";
const char kDigestChallenge[] =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam@host\", qop=\"auth\", "
    "nonce=\"abc123\", opaque=\"x\"\r\nContent-Length: 27\r\n\r\n<html>denied</html>";

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned i = 0; i < length; ++i) {
    snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

class HttpExchange : public ::testing::Test {
 protected:
  // A socket connected to the device, with a short time-out for silent peers.
  std::unique_ptr<CSimpleSocket> ConnectTo(FakeHttpDevice& device, unsigned timeoutMs = 2000) {
    auto socket = std::make_unique<CSimpleSocket>();
    socket->SetTimeOut(timeoutMs);
    EXPECT_EQ(1, socket->Connect("127.0.0.1", device.Port()));
    return socket;
  }
};

TEST_F(HttpExchange, PlainGetSendsTheRequestAndReadsTheHeaderOnly) {
  FakeHttpDevice device({{std::string(kOkHeader) + "body"}});
  auto socket = ConnectTo(device);
  CString header;
  EXPECT_EQ(1, HTTPHelper::Get(*socket, "/rules?x=1", header));
  EXPECT_STREQ(kOkHeader, header);
  device.Join();
  ASSERT_EQ(1u, device.Requests().size());
  EXPECT_EQ("GET /rules?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n", device.Requests()[0]);
}

TEST_F(HttpExchange, NotOkOrNoHeaderGivesZero) {
  FakeHttpDevice device({{"HTTP/1.1 404 Not Found\r\n\r\n"}, {"HTTP/1.1 200 OK\r\n", true}});
  auto socket = ConnectTo(device);
  CString header = "before";
  EXPECT_EQ(0, HTTPHelper::Get(*socket, "/a", header));
  EXPECT_EQ(0, HTTPHelper::Get(*socket, "/b", header)) << "a header cut short is no answer";
  EXPECT_STREQ("HTTP/1.1 404 Not Found\r\n\r\n", header);
}

TEST_F(HttpExchange, UrlThatWouldAddHeaderLinesIsNotSent) {
  FakeHttpDevice device({});
  auto socket = ConnectTo(device);
  CString header;
  EXPECT_EQ(0, HTTPHelper::Get(*socket, "/a HTTP/1.1\r\nX-Injected: 1", header));
  EXPECT_EQ(0, HTTPHelper::GetAuth(*socket, "/a\r\nX: 1", "u", "p", header));
  socket.reset();
  device.Join();
  EXPECT_TRUE(device.Requests().empty());
}

TEST_F(HttpExchange, BasicAcceptedCostsOneRequest) {
  FakeHttpDevice device({{kOkHeader}});
  auto socket = ConnectTo(device);
  CString header;
  EXPECT_EQ(1, HTTPHelper::GetAuth(*socket, "/cfg", "Aladdin", "open sesame", header));
  EXPECT_STREQ(kOkHeader, header);
  device.Join();
  ASSERT_EQ(1u, device.Requests().size());
  EXPECT_EQ("GET /cfg HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n",
            device.Requests()[0]);
}

TEST(DigestResponse, MatchesTheRfc2617Example) {
  EXPECT_STREQ("6629fae49393a05397450978507c4ef1",
               HTTPHelper::DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life",
                                          "dcd98b7102dd2f0e8b11d0f600bfb0c093", "/dir/index.html", "0a4f113b"));
}

TEST_F(HttpExchange, DigestChallengeIsAnsweredOnTheSameConnection) {
  FakeHttpDevice device({{kDigestChallenge}, {kOkHeader}});
  auto socket = ConnectTo(device);
  CString header;
  EXPECT_EQ(1, HTTPHelper::GetAuth(*socket, "/cfg", "admin", "s3cret", header));
  EXPECT_STREQ(kOkHeader, header);
  device.Join();
  EXPECT_EQ(1, device.Connections());
  ASSERT_EQ(2u, device.Requests().size());
  std::string digest = device.Requests()[1];
  std::string cnonce = QuotedParameter(digest, "cnonce");
  ASSERT_EQ(32u, cnonce.size());
  std::string ha1 = Md5Hex("admin:cam@host:s3cret");
  std::string ha2 = Md5Hex("GET:/cfg");
  std::string response = Md5Hex(ha1 + ":abc123:00000001:" + cnonce + ":auth:" + ha2);
  EXPECT_EQ("GET /cfg HTTP/1.1\r\nHost: localhost\r\nAuthorization: Digest username=\"admin\", realm=\"cam@host\", "
            "nonce=\"abc123\", uri=\"/cfg\", response=\"" + response +
                "\", qop=auth, nc=00000001, cnonce=\"" + cnonce + "\"\r\n\r\n",
            digest);
}

TEST_F(HttpExchange, DigestRejectedByTheDeviceGivesZero) {
  FakeHttpDevice device({{kDigestChallenge}, {"HTTP/1.1 401 Unauthorized\r\n\r\n"}});
  auto socket = ConnectTo(device);
  CString header;
  EXPECT_EQ(0, HTTPHelper::GetAuth(*socket, "/cfg", "admin", "wrong", header));
  EXPECT_STREQ("HTTP/1.1 401 Unauthorized\r\n\r\n", header);
}

// A challenge that cannot be answered (or would bend the Authorization line)
// ends after the one Basic request.
TEST_F(HttpExchange, UnusableChallengeEndsAfterOneRequest) {
  const char* challenges[] = {
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest nonce=\"n1\"\r\n\r\n",
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"\"\r\n\r\n",
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n",
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\"x\", nonce=\"n\"\r\n\r\n",
      "HTTP/1.1 403 Forbidden\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n",
  };
  for (const char* challenge : challenges) {
    FakeHttpDevice device({{std::string(challenge) + "</html>"}, {kOkHeader}});
    auto socket = ConnectTo(device, 500);
    CString header;
    EXPECT_EQ(0, HTTPHelper::GetAuth(*socket, "/cfg", "admin", "pw", header)) << challenge;
    socket.reset();
    device.Join();
    EXPECT_EQ(1u, device.Requests().size()) << challenge;
  }
}

TEST_F(HttpExchange, DigestUserThatWouldBreakTheQuotesIsNotSent) {
  FakeHttpDevice device({{kDigestChallenge}, {kOkHeader}});
  auto socket = ConnectTo(device, 500);
  CString header;
  EXPECT_EQ(0, HTTPHelper::GetAuth(*socket, "/cfg", "ad\"min", "pw", header));
  socket.reset();
  device.Join();
  EXPECT_EQ(1u, device.Requests().size());
}

struct BodyCase {
  const char* name;
  std::string reply;  // header and body as the device sends them, then it closes
  int result;
  std::string body;   // expected; the body starts as "old"
};

class ReceiveDataCase : public HttpExchange, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(ReceiveDataCase, ReadsTheFraming) {
  const BodyCase& c = GetParam();
  FakeHttpDevice device({{c.reply, true}});
  auto socket = ConnectTo(device);
  CString header;
  HTTPHelper::Get(*socket, "/x", header);
  CString body = "old";
  EXPECT_EQ(c.result, HTTPHelper::ReceiveData(*socket, header, body));
  EXPECT_EQ(c.body, std::string(body));
}

const std::string kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kLength = "HTTP/1.1 200 OK\r\nContent-Length: ";

INSTANTIATE_TEST_SUITE_P(
    Framings, ReceiveDataCase,
    ::testing::Values(
        BodyCase{"OneChunk", kChunked + "5\r\nhello\r\n0\r\n\r\n", 1, "oldhello"},
        BodyCase{"ChunkExtension", kChunked + "A;name=v\r\n0123456789\r\n0\r\n\r\n", 1, "old0123456789"},
        BodyCase{"TwoChunks", kChunked + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 1, "oldabcde"},
        BodyCase{"ChunkCutShortKeepsWhatCame", kChunked + "3\r\nabc\r\n8\r\nde", 1, "oldabc"},
        BodyCase{"ChunkWithoutItsLineEnd", kChunked + "3\r\nabcXY", 0, "oldabc"},
        BodyCase{"ChunkSizeLineTooLong", kChunked + std::string(40, '0') + "5\r\nhello\r\n0\r\n\r\n", 1, "old"},
        BodyCase{"OversizedChunk", kChunked + "7FFFFFFF\r\nabc", 0, "old"},
        BodyCase{"ChunkSizeBeyond32Bits", kChunked + "FFFFFFFFFFFF\r\nabc", 0, "old"},
        BodyCase{"ContentLength", kLength + "5\r\n\r\nhelloEXTRA", 1, "hello"},
        BodyCase{"ContentLengthZero", kLength + "0\r\n\r\n", 1, "old"},
        BodyCase{"ContentLengthNegative", kLength + "-4\r\n\r\nabcd", 1, "old"},
        BodyCase{"ContentLengthTruncated", kLength + "10\r\n\r\nabc", 0, "old"},
        BodyCase{"ContentLengthOversized", kLength + "99999999999\r\n\r\nabc", 0, "old"},
        BodyCase{"ContentLengthHuge", kLength + "999999999999999999999999\r\n\r\nabc", 0, "old"},
        BodyCase{"UntilClose", "HTTP/1.1 200 OK\r\n\r\nall of it", 1, "all of it"},
        BodyCase{"HeaderCaseIgnored", "HTTP/1.1 200 ok\r\nCONTENT-LENGTH: 2\r\n\r\nhi", 1, "hi"},
        BodyCase{"NotOk", "HTTP/1.1 500 Oops\r\nContent-Length: 2\r\n\r\nhi", 0, "old"}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

TEST_F(HttpExchange, BodyUntilCloseStopsAtTheBufferLimit) {
  std::string big(HTTPHelper::kMaxUnframedBodyBytes + 5000, 'x');
  FakeHttpDevice device({{"HTTP/1.1 200 OK\r\n\r\n" + big, true}});
  auto socket = ConnectTo(device);
  CString header, body;
  ASSERT_EQ(1, HTTPHelper::Get(*socket, "/x", header));
  EXPECT_EQ(1, HTTPHelper::ReceiveData(*socket, header, body));
  EXPECT_EQ(HTTPHelper::kMaxUnframedBodyBytes, body.GetLength());
}

TEST_F(HttpExchange, HeaderWithoutEndWithinTheLimitFails) {
  std::string endless = "HTTP/1.1 200 OK\r\nX: " + std::string(102400, 'a');
  FakeHttpDevice device({{endless, true}});
  auto socket = ConnectTo(device);
  CString header = "before";
  EXPECT_EQ(0, HTTPHelper::Get(*socket, "/x", header));
  EXPECT_STREQ("before", header);
}

TEST_F(HttpExchange, SilentDeviceEndsByTheTimeOut) {
  FakeHttpDevice device({}, FakeHttpDevice::AtEnd::StaySilent);
  auto socket = ConnectTo(device, 300);
  CString header;
  EXPECT_EQ(0, HTTPHelper::Get(*socket, "/x", header));
}

TEST_F(HttpExchange, SilentBodyUntilCloseEndsByTheTimeOut) {
  FakeHttpDevice device({{"HTTP/1.1 200 OK\r\n\r\npart"}}, FakeHttpDevice::AtEnd::StaySilent);
  auto socket = ConnectTo(device, 300);
  CString header, body;
  ASSERT_EQ(1, HTTPHelper::Get(*socket, "/x", header));
  EXPECT_EQ(1, HTTPHelper::ReceiveData(*socket, header, body));
  EXPECT_STREQ("part", body);
}

TEST_F(HttpExchange, StopEventEndsAReadInProgress) {
  FakeHttpDevice device({{kLength + "100\r\n\r\nsome"}}, FakeHttpDevice::AtEnd::StaySilent);
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  auto socket = ConnectTo(device, 100000);
  socket->SetStopEvent(stop);
  CString header, body;
  ASSERT_EQ(1, HTTPHelper::Get(*socket, "/x", header));
  ScopedThread stopper([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SetEvent(stop);
  });
  long long start = NowMs();
  EXPECT_EQ(0, HTTPHelper::ReceiveData(*socket, header, body));
  EXPECT_LT(NowMs() - start, 60000) << "ended by the stop event, not the time-out";
  stopper.Join();
  socket.reset();
  CloseHandle(stop);
}

TEST(HexStringToInt, LeadingDigitsOnly) {
  struct {
    const char* text;
    unsigned value;
  } cases[] = {{"0", 0},       {"a", 10},         {"Ff", 255},       {"1f;ext", 31}, {"10\r\n", 16},
               {"", 0},        {"xyz", 0},        {"FFFFFFFF", UINT_MAX}, {"123456789ABC", UINT_MAX}};
  for (const auto& c : cases) EXPECT_EQ(c.value, HTTPHelper::HexStringToInt(c.text)) << c.text;
  EXPECT_EQ(0u, HTTPHelper::HexStringToInt(nullptr));
}

}  // namespace
