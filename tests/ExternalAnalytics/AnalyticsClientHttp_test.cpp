#include <openssl/ssl.h>

#include <memory>
#include <thread>

#include "Common/SecureSocketServer.h"
#include "Common/SimpleSocket.h"
#include "FakeHttpDevice.h"
#include "TestDeviceClient.h"
#include "support/TestSupport.h"
#include "support/TlsTestPeer.h"

using namespace quorl_test;

namespace {

const char kDigestChallenge[] =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n0\"\r\n\r\n<html></html>";

class HttpDeviceClient : public TestDeviceClient {
 public:
  int HTTPAuthRequired() const override { return authRequired; }
  int authRequired = 0;
};

class DeviceConnection : public ::testing::Test {
 protected:
  void PointAt(FakeHttpDevice& device) { client.HTTPPort(device.Port()); }
  HttpDeviceClient client;
};

TEST_F(DeviceConnection, GetDataHTTPReadsTheBodyOnOneConnectionPerCall) {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nrules";
  FakeHttpDevice device({{reply, true}, {reply, true}});
  PointAt(device);
  CString body;
  EXPECT_EQ(1, client.GetDataHTTP("/rules", body, 5));
  EXPECT_STREQ("rules", body);
  EXPECT_EQ(1, client.GetDataHTTP("/rules", body, 5));
  device.Join();
  EXPECT_EQ(2, device.Connections());
  EXPECT_EQ("GET /rules HTTP/1.1\r\nHost: localhost\r\n\r\n", device.Requests()[0]);
}

TEST_F(DeviceConnection, AuthenticatedGetAnswersADigestDevice) {
  FakeHttpDevice device({{kDigestChallenge}, {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nlist\r\n0\r\n\r\n"}});
  PointAt(device);
  client.authRequired = 1;
  client.Username("viewer");
  client.Password("pw");
  CString body;
  EXPECT_EQ(1, client.GetDataHTTP("/rules", body, 5));
  EXPECT_STREQ("list", body);
  device.Join();
  ASSERT_EQ(2u, device.Requests().size());
  EXPECT_EQ("viewer", QuotedParameter(device.Requests()[1], "username"));
  EXPECT_EQ(std::string::npos, device.Requests()[1].find("pw\""));
}

TEST_F(DeviceConnection, RefusedOrUnreachableDeviceGivesZero) {
  FakeHttpDevice device({{"HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\nno", true}});
  PointAt(device);
  CString body = "kept";
  EXPECT_EQ(0, client.GetDataHTTP("/rules", body, 5));
  EXPECT_STREQ("kept", body);
  device.Join();
  client.HTTPPort(FakeRecorder::UnusedPort());
  EXPECT_EQ(nullptr, client.GetHTTPSocket(1000));
  EXPECT_EQ(0, client.GetDataHTTP("/rules", body, 1));
}

TEST_F(DeviceConnection, HttpsWithoutItsPortStaysPlainOnTheHttpPort) {
  LoopbackListener plain;
  client.HTTPPort(plain.Port());
  client.HTTPSPort(0);
  client.UseHTTPS(1);
  std::unique_ptr<CSimpleSocket> socket(client.GetHTTPSocket(2000));
  ASSERT_NE(nullptr, socket);
  EXPECT_EQ(plain.Port(), socket->GetRemotePort());
  EXPECT_EQ(nullptr, dynamic_cast<CSecureSocketServer*>(socket.get()));
}

// A device that speaks TLS on its HTTPS port: one request, one reply.
class TlsDevice {
 public:
  explicit TlsDevice(std::string reply) : m_reply(std::move(reply)) {
    m_ready = MakeTestCertificate(m_dir, &m_certificate, &m_key);
    m_context = m_ready ? NewTestServerContext(m_certificate, m_key) : nullptr;
    m_thread = std::make_unique<ScopedThread>([this] { Serve(); });
  }
  ~TlsDevice() {
    m_thread.reset();
    SSL_CTX_free(m_context);
  }
  bool Ready() const { return m_context != nullptr; }
  unsigned short Port() const { return m_listener.Port(); }
  std::string Request() {
    m_thread.reset();
    return m_request;
  }

 private:
  void Serve() {
    int fd = m_listener.Accept(10000);
    if (fd < 0 || !m_context) return CloseFd(fd);
    SSL* ssl = SSL_new(m_context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      char ch;
      while (m_request.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &ch, 1) == 1) m_request += ch;
      SSL_write(ssl, m_reply.data(), int(m_reply.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    CloseFd(fd);
  }

  TempDir m_dir;
  std::string m_certificate, m_key, m_reply, m_request;
  bool m_ready = false;
  SSL_CTX* m_context = nullptr;
  LoopbackListener m_listener;
  std::unique_ptr<ScopedThread> m_thread;
};

TEST_F(DeviceConnection, HttpsPortSpeaksTls) {
  TlsDevice device("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
  ASSERT_TRUE(device.Ready());
  client.HTTPSPort(device.Port());
  client.UseHTTPS(1);
  client.authRequired = 1;
  client.Username("u");
  client.Password("p");
  CString body;
  EXPECT_EQ(1, client.GetDataHTTP("/cfg", body, 5));
  EXPECT_STREQ("secret", body);
  EXPECT_EQ("GET /cfg HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic dTpw\r\n\r\n", device.Request());
}

TEST_F(DeviceConnection, HttpsPortWithoutTlsGivesNoSocket) {
  FakeHttpDevice device({{"HTTP/1.1 400 Bad Request\r\n\r\n", true}});
  client.HTTPSPort(device.Port());
  client.UseHTTPS(1);
  EXPECT_EQ(nullptr, client.GetHTTPSocket(2000));
  EXPECT_TRUE(device.Requests().empty());
}

TEST_F(DeviceConnection, StopRequestEndsATransferInProgress) {
  FakeHttpDevice device({}, FakeHttpDevice::AtEnd::StaySilent);
  PointAt(device);
  ScopedThread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.StopEventListener();
  });
  long long start = NowMs();
  CString body;
  EXPECT_EQ(0, client.GetDataHTTP("/events", body, 100));
  EXPECT_LT(NowMs() - start, 60000) << "ended by the stop event, not the time-out";
}

TEST_F(DeviceConnection, GetDataHTTPExGivesTheWholeReply) {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  FakeHttpDevice device({{reply, true}});
  PointAt(device);
  client.authRequired = 1;
  client.Username("u");
  CString text;
  EXPECT_EQ(1, client.GetDataHTTPEx("/cfg", text, 5));
  EXPECT_EQ(reply, std::string(text));
  device.Join();
  EXPECT_EQ(1u, device.Requests().size());
}

TEST_F(DeviceConnection, GetDataHTTPExAnswersDigestOnAFreshConnection) {
  std::string reply = "HTTP/1.1 200 OK\r\n\r\ndone";
  FakeHttpDevice device({{kDigestChallenge, true}, {reply, true}});
  PointAt(device);
  client.authRequired = 1;
  client.Username("u");
  client.Password("p");
  CString text;
  EXPECT_EQ(1, client.GetDataHTTPEx("/cfg", text, 5));
  EXPECT_EQ(reply, std::string(text));
  device.Join();
  EXPECT_EQ(2, device.Connections());
  ASSERT_EQ(2u, device.Requests().size());
  EXPECT_NE(std::string::npos, device.Requests()[1].find("\r\nUser-Agent: Mozilla/5.0 "));
  EXPECT_NE(std::string::npos, device.Requests()[1].find("Authorization: Digest username=\"u\", realm=\"cam\""));
}

TEST_F(DeviceConnection, PasswordNeverReachesTheLog) {
  REQUIRE_TEST_NAMESPACE();
  std::string password = UniqueToken("pw");
  FakeHttpDevice device({{kDigestChallenge}, {"HTTP/1.1 401 Unauthorized\r\n\r\n"}});
  PointAt(device);
  client.authRequired = 1;
  client.Username("viewer");
  client.Password(password.c_str());
  CString body;
  EXPECT_EQ(0, client.GetDataHTTP("/rules", body, 2));
  client.HTTPPort(FakeRecorder::UnusedPort());
  EXPECT_EQ(0, client.GetDataHTTP("/rules", body, 1));
  for (const JournalEntry& entry : ReadJournal())
    for (const auto& field : entry) EXPECT_EQ(std::string::npos, field.second.find(password)) << field.first;
}

}  // namespace
