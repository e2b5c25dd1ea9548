#include "Common/SimpleSocket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "CommonL/Wait.h"
#include "support/LoopbackPeer.h"
#include "support/HangGuard.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

TEST(SimpleSocket, FreshSocketHasItsOwnStopEventAndNoConnection) {
  CSimpleSocket socket;
  EXPECT_EQ(-1, static_cast<int>(socket));
  EXPECT_EQ(30000u, socket.GetTimeOut());
  EXPECT_NE(nullptr, socket.GetStopEvent());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(socket.GetStopEvent(), 0));
  EXPECT_EQ(0xFFFFFFFFu, socket.GetInactiveTimeElapsed());
  EXPECT_EQ(0, socket.IsConnected(nullptr, 0, 1));
}

TEST(SimpleSocket, ReinitialisingReleasesTheStopEventItMadeBefore) {
  CSimpleSocket socket;
  int before = OpenDescriptorCount();
  for (int i = 0; i < 50; ++i) socket.Initialize();
  EXPECT_EQ(before, OpenDescriptorCount());
  socket.Uninitialize();
  EXPECT_EQ(nullptr, socket.GetStopEvent());
  EXPECT_EQ(before - 1, OpenDescriptorCount());
}

TEST(SimpleSocket, SetStopEventSharesTheCallersEventAndNullMeansNever) {
  REQUIRE_TEST_NAMESPACE();
  CSimpleSocket socket;
  HANDLE callers = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  socket.SetStopEvent(callers);
  CloseHandle(callers);  // the socket keeps its own reference
  EXPECT_TRUE(SetEvent(socket.GetStopEvent()));
  socket.SetStopEvent(socket.GetStopEvent());  // handing back our own event keeps it alive
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(socket.GetStopEvent(), 0));

  {
    LoopbackListener listener;
    EXPECT_EQ(0, socket.Connect("127.0.0.1", listener.Port()));  // stopped before it began
  }
  socket.SetStopEvent(nullptr);
  LoopbackListener listener;
  EXPECT_EQ(nullptr, socket.GetStopEvent());
  ASSERT_EQ(1, socket.Connect("127.0.0.1", listener.Port()));
  int peer = listener.Accept();
  SendAll(peer, "ok");
  char reply[2];
  EXPECT_EQ(2, socket.Receive(reply, 2, 0, 0));
  CloseFd(peer);
}

TEST(SimpleSocket, AttachReadsThePeerAndDetachHandsTheDescriptorBack) {
  REQUIRE_TEST_NAMESPACE();
  LoopbackConnection connection;
  sockaddr_in client = {};
  socklen_t length = sizeof client;
  getsockname(connection.client, reinterpret_cast<sockaddr*>(&client), &length);
  CSimpleSocket socket;
  socket.Attach(connection.server, 1);
  EXPECT_STREQ("127.0.0.1", socket.GetRemoteHost());
  EXPECT_EQ(ntohs(client.sin_port), socket.GetRemotePort());
  EXPECT_TRUE(fcntl(connection.server, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(connection.server, socket.Detach());
  EXPECT_EQ(-1, static_cast<int>(socket));
  EXPECT_EQ(nullptr, socket.GetRemoteHost());
  EXPECT_EQ(0, fcntl(connection.server, F_GETFD) & ~FD_CLOEXEC);  // still open
}

class ConnectedSimpleSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    peer = ConnectThrough(socket, listener);
    ASSERT_GE(peer, 0);
  }
  void TearDown() override { CloseFd(peer); }
  LoopbackListener listener;
  CSimpleSocket socket;
  int peer = -1;
};

TEST_F(ConnectedSimpleSocket, IsConnectedProbesTheConnection) {
  EXPECT_EQ(1, socket.IsConnected(nullptr, 0, 1));
  EXPECT_EQ(1, socket.IsConnected("127.0.0.1", listener.Port(), 0));
  EXPECT_EQ(0, socket.IsConnected("127.0.0.2", 0, 0));
  EXPECT_EQ(0, socket.IsConnected("", listener.Port() + 1, 0));
  CloseFd(peer);
  long long deadline = NowMs() + 5000;
  while (socket.IsConnected(nullptr, 0, 1) && NowMs() < deadline) usleep(1000);
  EXPECT_EQ(0, socket.IsConnected(nullptr, 0, 1));
}

// Close reads what a failing peer still sends, but only for a short while.
TEST_F(ConnectedSimpleSocket, CloseDrainsATalkativePeerForABoundedTime) {
  HangGuard guard(std::chrono::seconds(10), "a close draining a peer that never stops");
  std::atomic<bool> talking{true};
  ScopedThread talker([&] {
    std::string noise(8192, 'n');
    while (talking && SendAll(peer, noise)) {
    }
  });
  char buffer[64];
  socket.SetTimeOut(200);
  // A failed delimited receive marks the peer as gone and closes.
  char delimiter[] = "\r\n";
  long long start = NowMs();
  EXPECT_EQ(0, socket.ReceiveMsg(delimiter, buffer, sizeof buffer, 0));
  EXPECT_TRUE(socket.IsClosedByRemotePeer());
  EXPECT_LT(NowMs() - start, 2000);
  EXPECT_EQ(-1, static_cast<int>(socket));
  talking = false;
  shutdown(peer, SHUT_RDWR);
  talker.Join();
}

}  // namespace
