#include "CommonL/NewSockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CommonL/Database.h"
#include "CommonL/DriverLogin.h"
#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/SystemSeam.h"
#include "peers/SqlServerStandIn.h"
#include "support/LoopbackPeer.h"
#include "support/Polling.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

void CloseAll(const std::vector<int>& fds) {
  for (int fd : fds) close(fd);
}

// The descriptors of the process that were there before are left out, and
// so is everything that is no socket.
TEST(NewSockets, OnlySocketsOpenedSinceAreVisited) {
  LoopbackListener server;
  int old = ConnectInheritable(server.Port());
  int pipeEnds[2] = {-1, -1};
  NewSockets sockets;
  int toServer = ConnectInheritable(server.Port());
  int unconnected = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, pipe(pipeEnds));
  std::set<int> visited;
  sockets.ForEach([&](int fd, ino_t) { visited.insert(fd); });
  EXPECT_EQ((std::set<int>{toServer, unconnected}), visited);
  CloseAll({old, toServer, unconnected, pipeEnds[0], pipeEnds[1]});
}

// A descriptor number closed and opened again meanwhile is a new socket.
TEST(NewSockets, AReusedDescriptorNumberCountsAsNew) {
  LoopbackListener server;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int reused = -1;
  {
    LoginSockets login("127.0.0.1", server.Port());
    close(fd);
    reused = ConnectInheritable(server.Port());
    ASSERT_EQ(fd, reused);
  }
  EXPECT_TRUE(CloseOnExec(reused));
  close(reused);
}

// A descriptor number that a pipe took after the socket was found keeps its
// inheritance; while it holds the socket found, it is marked.
TEST(NewSockets, OnlyTheSocketFoundIsMarked) {
  LoopbackListener server;
  int fd = ConnectInheritable(server.Port());
  struct stat found {};
  ASSERT_EQ(0, fstat(fd, &found));
  EXPECT_TRUE(MarkCloseOnExec(fd, found.st_ino));
  EXPECT_TRUE(CloseOnExec(fd));
  int pipeEnds[2] = {-1, -1};
  ASSERT_EQ(0, pipe(pipeEnds));
  ASSERT_EQ(fd, dup2(pipeEnds[0], fd));  // the socket goes, the pipe takes its number, inheritable
  EXPECT_FALSE(MarkCloseOnExec(fd, found.st_ino));
  EXPECT_FALSE(CloseOnExec(fd));
  CloseAll({fd, pipeEnds[0], pipeEnds[1]});
}

// Logins side by side, one ending before the next one's socket appears, and
// connections the test opens to the same server meanwhile, in two rounds:
// each login marks every socket to the server that appeared while it ran,
// whoever opened it, and nothing else.
TEST(LoginSockets, EachLoginMarksTheServersSocketsThatAppearedWhileItRan) {
  LoopbackListener server(16);  // room for every connection, none accepted
  for (int round = 0; round < 2; ++round) {
    int before = ConnectInheritable(server.Port());
    auto first = std::make_unique<LoginSockets>("127.0.0.1", server.Port());
    auto second = std::make_unique<LoginSockets>("127.0.0.1", server.Port());
    int firstSocket = ConnectInheritable(server.Port());
    first.reset();
    int secondSocket = ConnectInheritable(server.Port());
    int others = ConnectInheritable(server.Port());
    second.reset();
    int after = ConnectInheritable(server.Port());
    for (int fd : {firstSocket, secondSocket, others}) EXPECT_TRUE(CloseOnExec(fd)) << "round " << round;
    for (int fd : {before, after}) EXPECT_FALSE(CloseOnExec(fd)) << "round " << round;
    CloseAll({before, firstSocket, secondSocket, others, after});
  }
}

std::string LoginString(int port) {
  return "DRIVER={ODBC Driver 17 for SQL Server};SERVER=tcp:localhost," + std::to_string(port) +
         ";UID=tester;PWD={t3st;er};";
}

// Logins side by side, one ending early (at its login time-out), while the
// process opens connections of its own to the same server, in two rounds: a
// child program started afterwards holds none of the logins' sockets, nor any
// other connection to the server that appeared while a login ran; one that
// was there before keeps its flags.
TEST(LoginSocketsWithSqlServer, ChildProgramsHoldNoneOfTheSocketsOfLoginsSideBySide) {
  REQUIRE_TEST_NAMESPACE();
  SqlServerStandIn server({"tester=t3st;er"});
  const int port = server.Port();
  const int before = ConnectInheritable(static_cast<unsigned short>(port));
  ASSERT_GE(before, 0);
  auto socketOf = [](int fd) { return OwnDescriptors()[std::to_string(fd)]; };
  for (int round = 0; round < 2; ++round) {
    CDatabase early(LoginString(port).c_str(), 0, 0);  // a 5 s login time-out
    CDatabase late(LoginString(port).c_str(), 0, 1);   // a 60 s one
    std::atomic<int> lateConnected{0};
    int own = -1;
    {
      FrozenSqlServer frozen(server);
      const size_t open = ConnectionsTo(port).size();
      ScopedThread earlyLogin([&] { early.Connect(); });
      ScopedThread lateLogin([&] { lateConnected = late.Connect(); });
      EXPECT_TRUE(WaitFor([&] { return ConnectionsTo(port).size() == open + 2; }, 10000));
      own = ConnectInheritable(static_cast<unsigned short>(port));
      earlyLogin.Join();
      server.Thaw();
      lateLogin.Join();
    }
    ASSERT_EQ(1, lateConnected.load());
    std::map<std::string, std::string> child = ChildProgramDescriptors();
    std::set<std::string> inherited;
    for (const auto& descriptor : child) inherited.insert(descriptor.second);
    EXPECT_EQ(1u, inherited.count(socketOf(before))) << "round " << round;
    for (const auto& connection : ConnectionsTo(port)) {
      if (connection.first == before) continue;
      EXPECT_EQ(0u, inherited.count(socketOf(connection.first)))
          << "round " << round << ": descriptor " << connection.first << (connection.first == own ? " (own)" : "");
    }
    close(own);
  }
  close(before);
}

int SlowLookup(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  std::this_thread::sleep_for(std::chrono::seconds(10));
  return getaddrinfo(node, service, hints, result);
}

// With host-name lookups taking 10 s, a login that the server accepts at once
// is not given up on at its limit (7 s), and one without a stop does not hold
// its caller for the lookup: nothing after the driver's answer waits on a
// resolver.
TEST(LoginSocketsWithSqlServer, NoLoginWaitsOnTheResolverOnceTheServerAnswered) {
  REQUIRE_TEST_NAMESPACE();
  SqlServerStandIn server({"tester=t3st;er"});
  SystemSeam seam = GetSystemSeam();
  seam.getAddrInfo = SlowLookup;
  ScopedSystemSeam slowResolver(seam);
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  for (HANDLE cancel : {stop, static_cast<HANDLE>(nullptr)}) {
    CDatabase database(LoginString(server.Port()).c_str(), 0, 0);
    long long started = NowMs();
    EXPECT_EQ(1, database.ConnectCancellable(cancel)) << (cancel ? "with" : "without") << " a stop";
    EXPECT_LT(NowMs() - started, 5000) << (cancel ? "with" : "without") << " a stop";
  }
  CloseHandle(stop);
}

// A listener on the IPv6 loopback address, and inheritable connections to it.
class Ipv6Listener {
 public:
  Ipv6Listener() {
    m_fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), length);
    listen(m_fd, 16);
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin6_port);
  }
  ~Ipv6Listener() { close(m_fd); }
  unsigned short Port() const { return m_port; }
  int ConnectInheritable() const {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(m_port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

 private:
  int m_fd = -1;
  unsigned short m_port = 0;
};

// The tests' resolver: "db.test" is the loopback address, nothing else is known.
int Resolve(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  if (std::string(node) != "db.test") return EAI_NONAME;
  return getaddrinfo("127.0.0.1", service, hints, result);
}

// How the login names its server, and which sockets appear while logins run.
struct LoginCase {
  const char* name;
  const char* host;
  bool portKnown;
  int logins;        // side by side, each with a socket to the server
  int toServer;      // other new inheritable connections to the server
  int toOther;       // new inheritable connections to another port
  bool serverMarked; // whether the sockets to the server end close-on-exec
  bool overIpv6;     // the server listens on ::1 rather than 127.0.0.1
};

class LoginSocketsTest : public testing::TestWithParam<LoginCase> {};

TEST_P(LoginSocketsTest, TheSocketsToTheServerAloneAreMarked) {
  const LoginCase& c = GetParam();
  SystemSeam seam = GetSystemSeam();
  seam.getAddrInfo = Resolve;
  ScopedSystemSeam resolver(seam);
  LoopbackListener server;
  Ipv6Listener server6;
  LoopbackListener other;
  const int serverPort = c.overIpv6 ? server6.Port() : server.Port();
  auto connectToServer = [&] { return c.overIpv6 ? server6.ConnectInheritable() : ConnectInheritable(server.Port()); };
  int port = c.portKnown ? serverPort : 0;
  std::vector<std::unique_ptr<LoginSockets>> logins;
  for (int i = 0; i < c.logins; ++i) logins.push_back(std::make_unique<LoginSockets>(c.host, port));
  std::vector<int> toServer;
  std::vector<int> toOther;
  for (int i = 0; i < c.logins + c.toServer; ++i) toServer.push_back(connectToServer());
  for (int i = 0; i < c.toOther; ++i) toOther.push_back(ConnectInheritable(other.Port()));
  logins.clear();
  for (int fd : toServer) {
    ASSERT_GE(fd, 0);
    EXPECT_EQ(c.serverMarked, CloseOnExec(fd)) << fd;
  }
  for (int fd : toOther) EXPECT_FALSE(CloseOnExec(fd)) << fd;
  CloseAll(toServer);
  CloseAll(toOther);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginSocketsTest,
    testing::Values(LoginCase{"Alone", "127.0.0.1", true, 1, 0, 0, true, false},
                    LoginCase{"BesideAnotherConnectionToTheServer", "127.0.0.1", true, 1, 1, 0, true, false},
                    LoginCase{"ThreeSideBySideBesideOtherConnections", "127.0.0.1", true, 3, 2, 0, true, false},
                    LoginCase{"BesideAConnectionToAnotherPort", "127.0.0.1", true, 1, 0, 1, true, false},
                    LoginCase{"ServerNamedLocalhost", "localhost", true, 1, 1, 0, true, false},
                    LoginCase{"ServerNamedByAnotherName", "db.test", true, 1, 1, 0, true, false},
                    LoginCase{"NameNotKnown", "nowhere.test", true, 1, 0, 0, false, false},
                    LoginCase{"OverIpv6", "::1", true, 2, 1, 1, true, true},
                    LoginCase{"LocalhostOverIpv6", "localhost", true, 1, 1, 0, true, true},
                    LoginCase{"Ipv6ServerAtAnotherAddress", "::2", true, 1, 0, 0, false, true},
                    LoginCase{"ServerAtAnotherAddress", "127.0.0.2", true, 1, 1, 0, false, false},
                    LoginCase{"HostNotKnown", "", true, 1, 0, 0, false, false},
                    LoginCase{"PortNotKnown", "127.0.0.1", false, 1, 0, 1, false, false}),
    [](const testing::TestParamInfo<LoginCase>& info) { return info.param.name; });

}  // namespace
