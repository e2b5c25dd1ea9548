#include "CommonL/NewSockets.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/LoopbackPeer.h"

using namespace quorl_test;

namespace {

bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A connection as a driver opens it: inherited by child programs.
int ConnectInheritable(unsigned short port) {
  int fd = ConnectLoopback(port);
  if (fd >= 0) fcntl(fd, F_SETFD, 0);
  return fd;
}

// The descriptors of the process that were there before keep their flags,
// and so do pipes and unconnected sockets.
TEST(NewSockets, OnlyNewConnectionsToThePortAreCandidates) {
  LoopbackListener server;
  int old = ConnectInheritable(server.Port());
  int pipeEnds[2] = {-1, -1};
  NewSockets sockets;
  int toServer = ConnectInheritable(server.Port());
  int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, pipe(pipeEnds));
  NewSockets::Candidates candidates = sockets.Inheritable(server.Port());
  ASSERT_EQ(1u, candidates.size());
  EXPECT_EQ(toServer, candidates.begin()->first);
  for (int fd : {old, toServer, unconnected, pipeEnds[0], pipeEnds[1]}) close(fd);
}

// A descriptor number closed and opened again meanwhile is a new socket.
TEST(NewSockets, AReusedDescriptorNumberCountsAsNew) {
  LoopbackListener server;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int reused = -1;
  {
    LoginSockets login(server.Port());
    close(fd);
    reused = ConnectInheritable(server.Port());
    ASSERT_EQ(fd, reused);
    login.Connected();
  }
  EXPECT_TRUE(CloseOnExec(reused));
  close(reused);
}

// A login that started after another's socket appeared tells its own at
// once; the other, which saw both, then has its own left.
TEST(LoginSockets, ALoginThatToldItsSocketLeavesTheOtherItsOwn) {
  LoopbackListener server;
  auto first = std::make_unique<LoginSockets>(server.Port());
  int firstSocket = ConnectInheritable(server.Port());
  auto second = std::make_unique<LoginSockets>(server.Port());
  int secondSocket = ConnectInheritable(server.Port());
  first->Connected();
  first.reset();  // sees both sockets, and the second login still runs
  second->Connected();
  second.reset();  // sees its own alone
  EXPECT_TRUE(CloseOnExec(secondSocket));
  EXPECT_TRUE(CloseOnExec(firstSocket));
  close(firstSocket);
  close(secondSocket);
}

// Logins to one server, side by side or alone, and sockets that others open
// meanwhile: the logins' sockets are marked when they can be told from the
// others; nothing else ever is.
struct LoginCase {
  const char* name;
  int logins;          // connected logins running side by side, one socket each
  int failedLogins;    // logins that end without a connection
  int toServer;        // other new inheritable connections to the server
  int toServerMarked;  // other new close-on-exec connections to the server
  int toOther;         // new inheritable connections to another port
  bool portKnown;
  bool loginsMarked;
};

class LoginSocketsTest : public testing::TestWithParam<LoginCase> {};

TEST_P(LoginSocketsTest, OnlyTheLoginsSocketsAreMarked) {
  const LoginCase& c = GetParam();
  LoopbackListener server;
  LoopbackListener other;
  int port = c.portKnown ? server.Port() : 0;
  std::vector<std::unique_ptr<LoginSockets>> logins;
  for (int i = 0; i < c.logins + c.failedLogins; ++i) logins.push_back(std::make_unique<LoginSockets>(port));
  std::vector<int> owned;
  std::vector<int> foreign;
  for (int i = 0; i < c.logins; ++i) owned.push_back(ConnectInheritable(server.Port()));
  for (int i = 0; i < c.toServer; ++i) foreign.push_back(ConnectInheritable(server.Port()));
  for (int i = 0; i < c.toOther; ++i) foreign.push_back(ConnectInheritable(other.Port()));
  std::vector<int> marked;
  for (int i = 0; i < c.toServerMarked; ++i) marked.push_back(ConnectLoopback(server.Port()));
  for (int fd : marked) ASSERT_TRUE(CloseOnExec(fd));
  for (int i = 0; i < c.logins; ++i) logins[i]->Connected();
  logins.clear();
  for (int fd : owned) EXPECT_EQ(c.loginsMarked, CloseOnExec(fd)) << fd;
  for (int fd : foreign) EXPECT_FALSE(CloseOnExec(fd)) << fd;
  for (const std::vector<int>* fds : {&owned, &foreign, &marked})
    for (int fd : *fds) close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginSocketsTest,
    testing::Values(LoginCase{"Alone", 1, 0, 0, 0, 0, true, true},
                    LoginCase{"BesideAMarkedConnection", 1, 0, 0, 1, 0, true, true},
                    LoginCase{"BesideAConnectionToAnotherPort", 1, 0, 0, 0, 1, true, true},
                    LoginCase{"BesideAnotherConnection", 1, 0, 1, 0, 0, true, false},
                    LoginCase{"TwoSideBySide", 2, 0, 0, 0, 0, true, true},
                    LoginCase{"ThreeSideBySideWithAFailedOne", 3, 1, 0, 0, 0, true, true},
                    LoginCase{"TwoSideBySideBesideAnotherConnection", 2, 0, 1, 0, 0, true, false},
                    LoginCase{"UnknownPortAlone", 1, 0, 0, 0, 0, false, true},
                    LoginCase{"UnknownPortBesideAnotherServer", 1, 0, 0, 0, 1, false, false},
                    LoginCase{"FailedLoginBesideAnotherConnection", 0, 1, 1, 0, 0, true, false}),
    [](const testing::TestParamInfo<LoginCase>& info) { return info.param.name; });

}  // namespace
