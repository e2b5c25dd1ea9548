#include "ExternalAnalytics/HTTPHelper.h"

#include <climits>
#include <memory>
#include <thread>

#include "Common/SimpleSocket.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "FakeHttpDevice.h"
#include "support/HttpAuthText.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

const char kOkHeader[] = "HTTP/1.1 200 OK\r\nServer: cam\r\n\r\n";
const char kDigestChallenge[] =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam@host\", qop=\"auth\", "
    "nonce=\"abc123\", opaque=\"x\"\r\nContent-Length: 19\r\n\r\n<html>denied</html>";
const char kBasicChallenge[] = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";

// The request line and Host line every request to the device starts with.
std::string RequestStart(const std::string& url, const FakeHttpDevice& device) {
  return "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(device.Port()) + "\r\n";
}

using quorl_test::Md5Hex;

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
  EXPECT_EQ(RequestStart("/rules?x=1", device) + "\r\n", device.Requests()[0]);
}

TEST_F(HttpExchange, NotOkOrNoHeaderGivesZero) {
  FakeHttpDevice device({{"HTTP/1.1 404 Not Found\r\n\r\n"}, {"HTTP/1.1 200 OK\r\n", true}});
  auto socket = ConnectTo(device);
  CString header = "before";
  EXPECT_EQ(0, HTTPHelper::Get(*socket, "/a", header));
  EXPECT_EQ(0, HTTPHelper::Get(*socket, "/b", header)) << "a header cut short is no answer";
  EXPECT_STREQ("HTTP/1.1 404 Not Found\r\n\r\n", header);
}

// The device answers whatever reaches it, so only the check keeps the
// injected line off the wire.
TEST_F(HttpExchange, UrlThatWouldAddHeaderLinesIsNotSent) {
  FakeHttpDevice device({{kOkHeader}, {kOkHeader}, {kOkHeader}});
  auto socket = ConnectTo(device, 500);
  CString header;
  for (const char* url : {"/a\r\nX-Injected:1", "/a\nX-Injected:1", "/a\rX-Injected:1"}) {
    EXPECT_EQ(0, HTTPHelper::Get(*socket, url, header));
    EXPECT_EQ(0, HTTPHelper::GetAuth(*socket, url, "u", "p", header));
  }
  socket.reset();
  device.Join();
  EXPECT_TRUE(device.Requests().empty());
}

struct AuthCase {
  const char* name;
  std::vector<std::string> replies;  // the device's, in order
  int result;
  std::vector<std::string> authorizations;  // the scheme each request carried ("" for none)
};

class AuthFlow : public HttpExchange, public ::testing::WithParamInterface<AuthCase> {};

// Credentials go out only in answer to a challenge, in the scheme it asks for.
TEST_P(AuthFlow, AnswersOnlyWhatTheDeviceAsksFor) {
  std::vector<DeviceReply> script;
  for (const auto& reply : GetParam().replies) script.push_back({reply});
  FakeHttpDevice device(script);
  auto socket = ConnectTo(device, 1000);
  CString header;
  EXPECT_EQ(GetParam().result, HTTPHelper::GetAuth(*socket, "/cfg", "Aladdin", "open sesame", header));
  socket.reset();
  device.Join();
  std::vector<std::string> schemes;
  for (const std::string& request : device.Requests()) {
    EXPECT_EQ(0u, request.find(RequestStart("/cfg", device))) << request;
    size_t at = request.find("Authorization: ");
    schemes.push_back(at == std::string::npos ? "" : request.substr(at + 15, request.find(' ', at + 15) - at - 15));
    if (schemes.back() == "Basic") {
      EXPECT_NE(std::string::npos, request.find("Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"));
    }
  }
  EXPECT_EQ(GetParam().authorizations, schemes);
}

const std::string kDigestAndBasic =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
    "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n1\"\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Challenges, AuthFlow,
    ::testing::Values(AuthCase{"OpenDevice", {kOkHeader}, 1, {""}},
                      AuthCase{"BasicDevice", {kBasicChallenge, kOkHeader}, 1, {"", "Basic"}},
                      AuthCase{"DigestDevice", {kDigestChallenge, kOkHeader}, 1, {"", "Digest"}},
                      AuthCase{"BothPreferDigest", {kDigestAndBasic, kOkHeader}, 1, {"", "Digest"}},
                      AuthCase{"BasicRefused", {kBasicChallenge, kBasicChallenge}, 0, {"", "Basic"}},
                      AuthCase{"NotAChallenge", {"HTTP/1.1 404 Not Found\r\n\r\n"}, 0, {""}}),
    [](const ::testing::TestParamInfo<AuthCase>& info) { return info.param.name; });

TEST(DigestResponse, MatchesTheRfc2617Example) {
  EXPECT_STREQ("6629fae49393a05397450978507c4ef1",
               HTTPHelper::DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life",
                                          "dcd98b7102dd2f0e8b11d0f600bfb0c093", "/dir/index.html", "0a4f113b"));
}

// The Digest answer of the second request on one connection, whose first
// request was answered by challenge.
std::string DigestAnswerTo(const std::string& challenge, const std::string& user = "admin") {
  FakeHttpDevice device({{challenge}, {kOkHeader}});
  auto socket = std::make_unique<CSimpleSocket>();
  socket->SetTimeOut(1000);
  EXPECT_EQ(1, socket->Connect("127.0.0.1", device.Port()));
  CString header;
  EXPECT_EQ(1, HTTPHelper::GetAuth(*socket, "/cfg", user.c_str(), "s3cret", header));
  EXPECT_STREQ(kOkHeader, header);
  socket.reset();
  device.Join();
  EXPECT_EQ(1, device.Connections());
  std::vector<std::string> requests = device.Requests();
  EXPECT_EQ(2u, requests.size());
  if (requests.size() < 2) return "";
  EXPECT_EQ(0u, requests[1].find(RequestStart("/cfg", device) + "Authorization: Digest ")) << requests[1];
  size_t at = requests[1].find("Authorization: ");
  return requests[1].substr(at + 15, requests[1].size() - at - 19);
}

TEST_F(HttpExchange, DigestWithQopEchoesOpaqueAndSendsARandomCnonce) {
  std::string first = DigestAnswerTo(kDigestChallenge);
  std::string cnonce = QuotedParameter(first, "cnonce");
  ASSERT_EQ(32u, cnonce.size());
  std::string ha1 = Md5Hex("admin:cam@host:s3cret");
  std::string ha2 = Md5Hex("GET:/cfg");
  std::string response = Md5Hex(ha1 + ":abc123:00000001:" + cnonce + ":auth:" + ha2);
  EXPECT_EQ("Digest username=\"admin\", realm=\"cam@host\", nonce=\"abc123\", uri=\"/cfg\", response=\"" + response +
                "\", qop=auth, nc=00000001, cnonce=\"" + cnonce + "\", opaque=\"x\"",
            first);
  EXPECT_NE(cnonce, QuotedParameter(DigestAnswerTo(kDigestChallenge), "cnonce"));
}

// Without qop the RFC 2069 form: no qop, nc or cnonce. The header name and
// scheme in any case, quoted values holding commas and a parameter on a
// folded line are all read as the device meant them.
TEST_F(HttpExchange, DigestWithoutQopUsesTheRfc2069Form) {
  std::string answer = DigestAnswerTo(
      "HTTP/1.1 401 Unauthorized\r\nwww-authenticate: digest realm=\"Cam, Lobby\", nonce=\"n,1\",\r\n"
      " algorithm=MD5\r\nContent-Length: 0\r\n\r\n");
  std::string response = Md5Hex(Md5Hex("admin:Cam, Lobby:s3cret") + ":n,1:" + Md5Hex("GET:/cfg"));
  EXPECT_EQ("Digest username=\"admin\", realm=\"Cam, Lobby\", nonce=\"n,1\", uri=\"/cfg\", response=\"" + response +
                "\", algorithm=MD5",
            answer);
}

// The challenge's body is read by its framing, whatever it holds, so the
// answer goes out at once on the same connection.
TEST_F(HttpExchange, ChallengeBodyIsDrainedByItsFraming) {
  const std::string challenge =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", qop=\"auth,auth-int\", nonce=\"n\"\r\n";
  for (const std::string& framing :
       {std::string("Content-Length: 0\r\n\r\n"), std::string("Content-Length: 9\r\n\r\n{\"e\":401}"),
        std::string("Transfer-Encoding: chunked\r\n\r\n4\r\nno, \r\n3\r\nnot\r\n0\r\nX-Trailer: 1\r\n\r\n"),
        std::string("\r\n")}) {
    long long start = NowMs();
    std::string answer = DigestAnswerTo(challenge + framing);
    EXPECT_NE(std::string::npos, answer.find(", qop=auth, ")) << framing;
    EXPECT_LT(NowMs() - start, 900) << "the answer waited for the socket's time-out: " << framing;
  }
}

TEST_F(HttpExchange, DigestRejectedByTheDeviceGivesZero) {
  FakeHttpDevice device({{kDigestChallenge}, {"HTTP/1.1 401 Unauthorized\r\n\r\n"}});
  auto socket = ConnectTo(device);
  CString header;
  EXPECT_EQ(0, HTTPHelper::GetAuth(*socket, "/cfg", "admin", "wrong", header));
  EXPECT_STREQ("HTTP/1.1 401 Unauthorized\r\n\r\n", header);
}

// A challenge that cannot be answered (or would bend the Authorization line)
// ends after the one plain request.
TEST_F(HttpExchange, UnusableChallengeEndsAfterOneRequest) {
  const char* challenges[] = {
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest nonce=\"n1\"\r\n\r\n",
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"\"\r\n\r\n",
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\"x\", nonce=\"n\"\r\n\r\n",
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256\r\n\r\n",
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"\r\n\r\n",
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n\r\n",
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
        BodyCase{"ChunkCutShort", kChunked + "3\r\nabc\r\n8\r\nde", 0, "oldabc"},
        BodyCase{"EndsBeforeTheLastChunk", kChunked + "3\r\nabc\r\n", 0, "oldabc"},
        BodyCase{"ChunkWithoutItsLineEnd", kChunked + "3\r\nabcXY", 0, "oldabc"},
        BodyCase{"ChunkSizeLineTooLong", kChunked + std::string(40, '0') + "5\r\nhello\r\n0\r\n\r\n", 0, "old"},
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
