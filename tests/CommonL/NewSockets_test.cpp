#include "CommonL/NewSockets.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

// Only sockets opened since the object was made and connected to the port
// are marked: the process's other descriptors keep their flags.
TEST(NewSockets, MarksOnlyNewSocketsConnectedToThePort) {
  LoopbackListener server;
  LoopbackListener other;
  int old = ConnectInheritable(server.Port());
  int unconnected = -1;
  int toOther = -1;
  int toServer = -1;
  int pipeEnds[2] = {-1, -1};
  NewSockets sockets;
  toServer = ConnectInheritable(server.Port());
  toOther = ConnectInheritable(other.Port());
  unconnected = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, pipe(pipeEnds));
  for (int fd : {old, toServer, toOther, unconnected}) ASSERT_FALSE(CloseOnExec(fd)) << fd;
  EXPECT_EQ(1, sockets.SetCloseOnExec(server.Port()));
  EXPECT_TRUE(CloseOnExec(toServer));
  for (int fd : {old, toOther, unconnected, pipeEnds[0], pipeEnds[1]}) EXPECT_FALSE(CloseOnExec(fd)) << fd;
  for (int fd : {old, toServer, toOther, unconnected, pipeEnds[0], pipeEnds[1]}) close(fd);
}

// A descriptor number closed and opened again meanwhile is a new socket.
TEST(NewSockets, AReusedDescriptorNumberCountsAsNew) {
  LoopbackListener server;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  NewSockets sockets;
  close(fd);
  int reused = ConnectInheritable(server.Port());
  ASSERT_EQ(fd, reused);
  EXPECT_EQ(1, sockets.SetCloseOnExec(server.Port()));
  EXPECT_TRUE(CloseOnExec(reused));
  close(reused);
}

// The connection's socket cannot be told from another that appeared beside it
// (another login, another part of the process): then none is touched. One
// already close-on-exec is no candidate. Port 0 (not known): any server counts.
struct CandidateCase {
  const char* name;
  int toServer;           // new inheritable connections to the server
  int toServerMarked;     // new close-on-exec connections to the server
  int toOther;            // new inheritable connections to another port
  bool portKnown;
  int marked;
};

class NewSocketsCandidates : public testing::TestWithParam<CandidateCase> {};

TEST_P(NewSocketsCandidates, OnlyTheOneNewInheritableSocketIsMarked) {
  const CandidateCase& c = GetParam();
  LoopbackListener server;
  LoopbackListener other;
  NewSockets sockets;
  std::vector<int> inheritable;
  for (int i = 0; i < c.toServer; ++i) inheritable.push_back(ConnectInheritable(server.Port()));
  for (int i = 0; i < c.toOther; ++i) inheritable.push_back(ConnectInheritable(other.Port()));
  std::vector<int> marked;
  for (int i = 0; i < c.toServerMarked; ++i) marked.push_back(ConnectLoopback(server.Port()));
  for (int fd : marked) ASSERT_TRUE(CloseOnExec(fd));
  EXPECT_EQ(c.marked, sockets.SetCloseOnExec(c.portKnown ? server.Port() : 0));
  int nowMarked = 0;
  for (int fd : inheritable) nowMarked += CloseOnExec(fd);
  EXPECT_EQ(c.marked, nowMarked);
  for (int fd : inheritable) close(fd);
  for (int fd : marked) close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, NewSocketsCandidates,
                         testing::Values(CandidateCase{"TwoToTheServer", 2, 0, 0, true, 0},
                                         CandidateCase{"OneBesideAMarkedOne", 1, 1, 0, true, 1},
                                         CandidateCase{"OneBesideOneToAnotherPort", 1, 0, 1, true, 1},
                                         CandidateCase{"UnknownPortOne", 1, 0, 0, false, 1},
                                         CandidateCase{"UnknownPortTwoServers", 1, 0, 1, false, 0},
                                         CandidateCase{"None", 0, 0, 1, true, 0}),
                         [](const testing::TestParamInfo<CandidateCase>& info) { return info.param.name; });

}  // namespace
