#include "Common/SecureSocketServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CommonL/Event.h"
#include "CommonL/LastError.h"
#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"
#include "support/TlsTestPeer.h"

using namespace quorl_test;

namespace {

class SecureSocketServer : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_TRUE(MakeTestCertificate(dir, &certificate, &key));
    context = NewTestServerContext(certificate, key);
    ASSERT_NE(nullptr, context);
  }
  void TearDown() override {
    SSL_CTX_free(context);
    CloseFd(client);
  }
  // A server socket over the next connection to the listener.
  std::unique_ptr<CSecureSocketServer> Serve(int forceTLS, unsigned sniffMs, unsigned timeOut = 5000) {
    auto server = std::make_unique<CSecureSocketServer>(context, forceTLS, sniffMs);
    server->SetTimeOut(timeOut);
    server->Attach(listener.Accept(), 1);
    return server;
  }
  // The client's side waits for this before it goes on after the handshake.
  void WaitForServer() {
    while (!serverReady) usleep(1000);
  }
  std::string ReceiveText(CSimpleSocket& server, int size) {
    std::string text(size, '\0');
    int received = server.Receive(&text[0], size, 0, 0);
    text.resize(received > 0 ? received : 0);
    return text;
  }

  TempDir dir;
  std::string certificate, key;
  SSL_CTX* context = nullptr;
  LoopbackListener listener;
  int client = -1;
  std::atomic<bool> serverReady{false};
};

struct SniffCase {
  const char* name;
  std::vector<std::string> segments;  // sent with a pause between them
  bool hangUp;                        // the client then shuts its side
  int forceTLS;
  bool kept;
};

void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

class Sniffing : public SecureSocketServer, public ::testing::WithParamInterface<SniffCase> {};

// What the client sends first decides; a kept plain client finds its bytes
// still there for the reader, since the sniffer only peeks.
TEST_P(Sniffing, DecidesByTheFirstBytes) {
  const SniffCase& c = GetParam();
  ScopedThread talker([&] {
    client = ConnectLoopback(listener.Port());
    for (size_t i = 0; i < c.segments.size(); ++i) {
      if (i) usleep(150 * 1000);  // the server sees the first segment alone
      SendAll(client, c.segments[i]);
    }
    if (c.hangUp) shutdown(client, SHUT_WR);
  });
  long long start = NowMs();
  auto server = Serve(c.forceTLS, 15000);
  EXPECT_LT(NowMs() - start, 5000);
  talker.Join();
  ASSERT_EQ(c.kept, static_cast<int>(*server) != -1);
  if (!c.kept) {
    EXPECT_TRUE(WaitForPeerClose(client));
    return;
  }
  std::string expected;
  for (const std::string& s : c.segments) expected += s;
  EXPECT_EQ(expected, ReceiveText(*server, expected.size()));
}

const SniffCase kSniffCases[] = {
    {"Get", {"GET / HTTP/1.0\r\n\r\n"}, false, 0, true},
    {"HHH", {"HHHH-request"}, false, 0, true},
    {"GetSplitAfterOneByte", {"G", "ET /split HTTP/1.0\r\n"}, false, 0, true},
    {"SslV2Record", {std::string("\x80\x2e\x01\x03\x01", 5)}, false, 0, false},
    {"Garbage", {"XYZ-not-a-request"}, false, 0, false},
    {"ShortStartThenHangUp", {"GE"}, true, 0, false},
    {"ForcedTlsRefusesPlainText", {"GET / HTTP/1.0\r\n\r\n"}, false, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Clients, Sniffing, ::testing::ValuesIn(kSniffCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecureSocketServer, SilentClientIsKeptAndServedPlain) {
  ScopedThread talker([&] {
    client = ConnectLoopback(listener.Port());
    WaitForServer();
    SendAll(client, "late plain");
  });
  long long start = NowMs();
  auto server = Serve(0, 300);
  serverReady = true;
  EXPECT_GE(NowMs() - start, 250);
  ASSERT_NE(-1, static_cast<int>(*server));
  EXPECT_EQ("late plain", ReceiveText(*server, 10));
}

struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

Child Spawn(const std::vector<std::string>& argv) {
  int in[2], out[2];
  Child child;
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) return child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);  // certificate chatter
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  child.in = in[1];
  child.out = out[0];
  return child;
}

std::string ReadUntilEof(int fd, int timeoutMs) {
  std::string text;
  char buffer[4096];
  pollfd entry = {fd, POLLIN, 0};
  for (ssize_t got = 1; got > 0 && poll(&entry, 1, timeoutMs) == 1;) {
    if ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  }
  return text;
}

TEST_F(SecureSocketServer, RealOpensslClientIsServedOverTls) {
  std::string target = "127.0.0.1:" + std::to_string(listener.Port());
  Child sClient = Spawn({"openssl", "s_client", "-connect", target, "-quiet"});
  ASSERT_GT(sClient.pid, 0);
  std::string line = "hello from s_client\n";
  ASSERT_EQ(static_cast<ssize_t>(line.size()), write(sClient.in, line.data(), line.size()));
  auto server = Serve(0, 15000);
  SSL_CTX_free(context);  // the server holds a reference of its own
  context = nullptr;
  ASSERT_NE(-1, static_cast<int>(*server));
  char received[256] = {};
  ASSERT_EQ(1, server->ReceiveUntilDelimiter("\n", received, sizeof received - 1, 0));
  EXPECT_EQ(line, received);
  EXPECT_EQ(6, server->Send(const_cast<char*>("reply\n"), 6, 0));
  server->Close();
  EXPECT_NE(std::string::npos, ReadUntilEof(sClient.out, 5000).find("reply"));
  close(sClient.in);
  close(sClient.out);
  kill(sClient.pid, SIGKILL);
  waitpid(sClient.pid, nullptr, 0);
}

// A client whose first segment is too short to decide by is waited for in
// one poll, not re-examined every millisecond: the sniffing thread sleeps a
// handful of times, not once per millisecond of the client's pause.
TEST_F(SecureSocketServer, ShortFirstSegmentIsWaitedForWithoutPolling) {
  ScopedThread talker([&] {
    client = ConnectLoopback(listener.Port());
    SendAll(client, "GE");
    usleep(300 * 1000);
    SendAll(client, "T / HTTP/1.0\r\n\r\n");
  });
  struct rusage before, after;
  getrusage(RUSAGE_THREAD, &before);
  long long start = NowMs();
  auto server = Serve(0, 15000);
  EXPECT_LT(NowMs() - start, 5000);
  getrusage(RUSAGE_THREAD, &after);
  talker.Join();
  ASSERT_NE(-1, static_cast<int>(*server));
  EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 20);
  EXPECT_EQ("GET / HTTP/1.0\r\n\r\n", ReceiveText(*server, 18));
}

TEST_F(SecureSocketServer, ClientHelloSplitAcrossSegmentsIsStillTls) {
  std::string reply;
  ScopedThread talker([&] {
    TlsTestClient tls(listener.Port());
    ASSERT_TRUE(tls.Handshake(3));
    tls.Write("ping");
    reply = tls.Read(4);
  });
  auto server = Serve(0, 15000);
  ASSERT_NE(-1, static_cast<int>(*server));
  EXPECT_EQ("ping", ReceiveText(*server, 4));
  EXPECT_EQ(4, server->Send(const_cast<char*>("pong"), 4, 0));
  talker.Join();
  EXPECT_EQ("pong", reply);
}

// "No data yet" over TLS is a wait, not a closed connection.
TEST_F(SecureSocketServer, DataArrivingLateOverTlsIsWaitedFor) {
  std::atomic<bool> firstReadDone{false};
  ScopedThread talker([&] {
    TlsTestClient tls(listener.Port());
    ASSERT_TRUE(tls.Handshake());
    while (!firstReadDone) usleep(1000);
    tls.Write("late");
    tls.Read(1, 2000);  // stays until the server has read
  });
  auto server = Serve(0, 15000, 200);
  ASSERT_NE(-1, static_cast<int>(*server));
  char buffer[64];
  EXPECT_EQ(0, server->ReceiveChunk(buffer, sizeof buffer, 0));
  EXPECT_NE(-1, static_cast<int>(*server));
  firstReadDone = true;
  server->SetTimeOut(5000);
  EXPECT_EQ(4, server->Receive(buffer, 4, 0));
  EXPECT_EQ("late", std::string(buffer, 4));
  server->Close();
}

TEST_F(SecureSocketServer, LargeWriteOverTlsArrivesWhole) {
  std::string data(3 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  std::string received;
  ScopedThread talker([&] {
    TlsTestClient tls(listener.Port());
    ASSERT_TRUE(tls.Handshake());
    received = tls.Read(data.size());
  });
  auto server = Serve(0, 15000);
  ASSERT_NE(-1, static_cast<int>(*server));
  server->SetSendBufSize(16384);
  EXPECT_EQ(static_cast<int>(data.size()), server->Send(&data[0], data.size(), 0));
  talker.Join();
  EXPECT_TRUE(received == data);
}

// A client that hangs up, with or without close_notify, has closed the
// connection: reads end as on a plain connection, with nothing logged.
class PeerHangUp : public SecureSocketServer, public ::testing::WithParamInterface<bool> {};

TEST_P(PeerHangUp, EndsReceivesLikeAPlainClose) {
  ScopedThread talker([&] {
    TlsTestClient tls(listener.Port());
    ASSERT_TRUE(tls.Handshake());
    WaitForServer();
    tls.Write("abc");
    if (GetParam()) tls.SendCloseNotify();
    tls.HangUp();
  });
  auto server = Serve(0, 15000);
  serverReady = true;
  ASSERT_NE(-1, static_cast<int>(*server));
  StdoutCapture out;
  char buffer[10];
  EXPECT_EQ(3, server->Receive(buffer, sizeof buffer, 0));
  EXPECT_EQ(ECONNRESET, WSAGetLastError());
  EXPECT_TRUE(server->IsClosedByRemotePeer());
  EXPECT_EQ(-1, static_cast<int>(*server));
  EXPECT_EQ(std::string::npos, out.Finish().find("SSL_read failed"));
}

INSTANTIATE_TEST_SUITE_P(CloseNotify, PeerHangUp, ::testing::Bool());

struct StalledCase {
  const char* name;
  unsigned timeOut;
  bool stop;
  int error;
};

void PrintTo(const StalledCase& c, std::ostream* os) { *os << c.name; }

class StalledHandshake : public SecureSocketServer, public ::testing::WithParamInterface<StalledCase> {};

// A client that opens a handshake and stops talking is waited for under the
// time-out and stop event, then closed: never served in plain text.
TEST_P(StalledHandshake, EndsClosed) {
  client = ConnectLoopback(listener.Port());
  SendAll(client, std::string("\x16\x03\x01\x00\x40\x01\x00\x00", 8));
  CSecureSocketServer server(context, 0, 15000);
  server.SetTimeOut(GetParam().timeOut);
  std::unique_ptr<ScopedThread> stopper;
  if (GetParam().stop) stopper = std::make_unique<ScopedThread>([&] {
      usleep(200 * 1000);
      SetEvent(server.GetStopEvent());
    });
  long long start = NowMs();
  server.Attach(listener.Accept(), 1);
  long long elapsed = NowMs() - start;
  EXPECT_EQ(-1, static_cast<int>(server));
  EXPECT_EQ(GetParam().error, WSAGetLastError());
  EXPECT_GE(elapsed, 150);
  EXPECT_LT(elapsed, 3000);
  EXPECT_TRUE(WaitForPeerClose(client));
}

const StalledCase kStalled[] = {
    {"TimeOut", 300, false, WSAETIMEDOUT},
    {"StopWithoutTimeOut", 0, true, WSAECONNABORTED},
};

INSTANTIATE_TEST_SUITE_P(Ends, StalledHandshake, ::testing::ValuesIn(kStalled),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecureSocketServer, CloseResetsTheTlsStateForTheNextClient) {
  CSecureSocketServer server(context, 0, 15000);
  {
    ScopedThread talker([&] {
      TlsTestClient tls(listener.Port());
      ASSERT_TRUE(tls.Handshake());
      tls.Write("tls!");
      tls.Read(1, 2000);
    });
    server.Attach(listener.Accept(), 1);
    char buffer[4];
    EXPECT_EQ(4, server.Receive(buffer, 4, 0));
    server.Close();
  }
  client = ConnectLoopback(listener.Port());
  SendAll(client, "GET /again");
  server.Attach(listener.Accept(), 1);
  ASSERT_NE(-1, static_cast<int>(server));
  EXPECT_EQ("GET /again", ReceiveText(server, 10));
}

TEST_F(SecureSocketServer, ConnectOpensAPlainConnectionEvenWhenTlsIsForced) {
  CSecureSocketServer socket(context, 1, 15000);
  ASSERT_EQ(1, socket.Connect("127.0.0.1", listener.Port()));
  int peer = listener.Accept();
  EXPECT_EQ(5, socket.Send(const_cast<char*>("plain"), 5, 0));
  EXPECT_EQ("plain", ReadExactly(peer, 5));
  SendAll(peer, "back");
  EXPECT_EQ("back", ReceiveText(socket, 4));
  CloseFd(peer);
}

}  // namespace
