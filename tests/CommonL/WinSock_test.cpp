/*
 * Checks the POSIX-backed WSARecv, WSASend, WSASocket, WSAAccept and WSAStartup wrappers against
 * real kernel sockets. Most tests use the SocketPair fixture. Its near end goes through the
 * wrappers, and its far end is driven with plain send and recv, so each result can be checked from
 * the other side. A failure is judged by three things: the return value, the code GetLastError
 * reports afterwards, and the count out-parameter where one is passed. The failing tests expect
 * that count still to hold its sentinel 99.
 */
#include "CommonL/WinSock.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "CommonL/LastError.h"
#include "support/TestSupport.h"

namespace {

// True only when FD_CLOEXEC is set in the descriptor flags, which means a program started through
// exec would not inherit the descriptor.
bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A connected stream pair: `near` is used through the wrappers, `far` directly.
class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    // SOCK_CLOEXEC keeps the test's own descriptors out of any child process. An ASSERT failing in
    // SetUp stops the test before its body runs.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    near = fds[0];
    far = fds[1];
  }
  void TearDown() override {
    // Tests that close an end themselves set it to -1, so TearDown does not close a descriptor
    // number the kernel may already have handed out again.
    if (near >= 0) close(near);
    if (far >= 0) close(far);
  }
  void FarSends(const std::string& text) {
    ASSERT_EQ(ssize_t(text.size()), send(far, text.data(), text.size(), 0));
  }
  std::string FarReceives(size_t n) {
    std::string text(n, '\0');
    // MSG_WAITALL blocks until n bytes arrive or the peer closes. A -1 error is clamped to 0, so
    // the string shrinks to what actually arrived: asking for 11 and reading 11 keeps all of it.
    text.resize(size_t(std::max<ssize_t>(recv(far, &text[0], n, MSG_WAITALL), 0)));
    return text;
  }
  int near = -1, far = -1;
};

// Ten bytes go over buffers of 3, 3 and 10. The first two fill completely and the last gets the
// remaining four. c is zero-initialized, so it reads as a C string afterwards.
TEST_F(SocketPair, ReceiveScattersOverEveryBuffer) {
  FarSends("abcdefghij");
  char a[3], b[3], c[10] = {};
  WSABUF buffers[] = {{3, a}, {3, b}, {10, c}};
  DWORD received = 0, flags = 0;
  ASSERT_EQ(0, WSARecv(near, buffers, 3, &received, &flags, nullptr, nullptr));
  EXPECT_EQ(10u, received);
  EXPECT_EQ("abc", std::string(a, 3));
  EXPECT_EQ("def", std::string(b, 3));
  EXPECT_EQ("ghij", std::string(c));
}

// Four bytes go into buffers of 3 and 7: a is filled and b gets only "z". The receive returns with
// what is queued instead of waiting to fill all the space.
TEST_F(SocketPair, PartialReceiveFillsBuffersInOrder) {
  FarSends("wxyz");
  char a[3], b[8] = {};
  WSABUF buffers[] = {{3, a}, {7, b}};
  DWORD received = 0, flags = 0;
  ASSERT_EQ(0, WSARecv(near, buffers, 2, &received, &flags, nullptr, nullptr));
  EXPECT_EQ(4u, received);
  EXPECT_EQ("wxy", std::string(a, 3));
  EXPECT_EQ("z", std::string(b));
}

TEST_F(SocketPair, SendGathersEveryBuffer) {
  char hello[] = "hel", lo[] = "lo", world[] = " world";
  // The zero-length null buffer in the middle must be skipped without ending the gather, so the
  // total is 3 + 0 + 2 + 6 = 11.
  WSABUF buffers[] = {{3, hello}, {0, nullptr}, {2, lo}, {6, world}};
  DWORD sent = 0;
  ASSERT_EQ(0, WSASend(near, buffers, 4, &sent, 0, nullptr, nullptr));
  EXPECT_EQ(11u, sent);
  EXPECT_EQ("hello world", FarReceives(11));
}

TEST_F(SocketPair, FlagsAreReadThroughThePointer) {
  FarSends("peek");
  char text[4];
  WSABUF buffer = {4, text};
  DWORD received = 0, flags = MSG_PEEK;
  // MSG_PEEK leaves the data queued. The next call passes null flags, which must read as no flags,
  // and then consumes the same four bytes.
  ASSERT_EQ(0, WSARecv(near, &buffer, 1, &received, &flags, nullptr, nullptr));
  ASSERT_EQ(0, WSARecv(near, &buffer, 1, &received, nullptr, nullptr, nullptr));  // still there
  EXPECT_EQ(4u, received);
  EXPECT_EQ("peek", std::string(text, 4));
}

TEST_F(SocketPair, ClosedPeerReceivesZeroBytes) {
  close(far);
  far = -1;
  char text[4];
  WSABUF buffer = {4, text};
  DWORD received = 99;
  // After the peer closes, recv returns 0 and the wrapper reports success with a zero count. This
  // end-of-stream case is not an error.
  EXPECT_EQ(0, WSARecv(near, &buffer, 1, &received, nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, received);
}

TEST_F(SocketPair, SendToClosedPeerFailsWithoutSignal) {
  close(far);
  far = -1;
  char text[] = "x";
  WSABUF buffer = {1, text};
  DWORD sent = 99;
  // Output is captured because the wrapper prints the errno text. EPIPE must come out as
  // WSAECONNABORTED, and the count must keep its sentinel.
  quorl_test::StdoutCapture out;
  EXPECT_EQ(-1, WSASend(near, &buffer, 1, &sent, 0, nullptr, nullptr));  // a SIGPIPE would end the test here
  EXPECT_NE(std::string::npos, out.Finish().find("WSASend errno: " + std::string(strerror(EPIPE))));
  EXPECT_EQ(DWORD(WSAECONNABORTED), GetLastError());
  EXPECT_EQ(99u, sent);
}

TEST_F(SocketPair, SendOfNothingIsAFailure) {
  WSABUF empty = {0, nullptr};
  DWORD sent = 99;
  // A send of zero total bytes counts as a failure and leaves the count untouched.
  EXPECT_EQ(-1, WSASend(near, &empty, 1, &sent, 0, nullptr, nullptr));
  EXPECT_EQ(99u, sent);
}

// Each value indexes the sockets array built inside the test, so the two orders must match.
enum class Target { kClosedDescriptor, kNearEnd, kPipe, kUnconnectedSocket };

struct FailureCase {
  const char* name;
  bool send;
  Target target;
  std::vector<WSABUF> buffers;
  DWORD flags;
  DWORD lastError;
};

// Reuses SocketPair, so kNearEnd names a live connected socket.
class Failures : public SocketPair, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, SetTheLastErrorByTheErrnoTable) {
  const FailureCase& c = GetParam();
  int pipeEnds[2];
  ASSERT_EQ(0, pipe2(pipeEnds, O_CLOEXEC));
  int unconnected = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // -1 is a descriptor that is not open. The pipe read end is open but is not a socket.
  const int sockets[] = {-1, near, pipeEnds[0], unconnected};
  int socket = sockets[int(c.target)];
  // Data is queued so that a receive on near would succeed except for the case's own fault. The
  // error then comes from the buffers, not from an empty socket.
  FarSends("data");
  std::vector<WSABUF> buffers = c.buffers;
  DWORD count = DWORD(buffers.size()), done = 99, flags = c.flags;
  // Cleared so that the check below sees only what this call set.
  SetLastError(0);
  // An empty buffer vector passes null rather than data(), so NoBuffers tests a null array with a
  // count of 0.
  int result = c.send ? WSASend(socket, buffers.data(), count, &done, flags, nullptr, nullptr)
                      : WSARecv(socket, buffers.empty() ? nullptr : buffers.data(), count, &done, &flags, nullptr,
                                nullptr);
  EXPECT_EQ(-1, result);
  EXPECT_EQ(c.lastError, GetLastError());
  EXPECT_EQ(99u, done);
  for (int fd : {pipeEnds[0], pipeEnds[1], unconnected}) close(fd);
}

// The table at file scope is built during static initialization, so it points into this global and
// not into any fixture.
char g_buffer[16];

// TooManyBuffers passes IOV_MAX + 1 one-byte buffers, one more than IOV_MAX, and expects the
// connection-aborted code. The lambda names each instance by its name field.
INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    ::testing::Values(
        FailureCase{"ClosedDescriptor", false, Target::kClosedDescriptor, {{4, g_buffer}}, 0, WSAENOTSOCK},
        FailureCase{"NotASocket", true, Target::kPipe, {{4, g_buffer}}, 0, WSAENOTSOCK},
        FailureCase{"BadAddress", false, Target::kNearEnd, {{4, reinterpret_cast<char*>(8)}}, 0, WSAEFAULT},
        FailureCase{"NoBuffers", false, Target::kNearEnd, {}, 0, WSAEFAULT},
        FailureCase{"NotConnected", false, Target::kUnconnectedSocket, {{4, g_buffer}}, 0, WSAECONNABORTED},
        FailureCase{"TooManyBuffers", true, Target::kNearEnd, std::vector<WSABUF>(IOV_MAX + 1, WSABUF{1, g_buffer}),
                    0, WSAECONNABORTED}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(SocketPair, EmptySocketWouldBlock) {
  char text[4];
  WSABUF buffer = {4, text};
  DWORD flags = MSG_DONTWAIT;
  // A null count pointer is accepted here. With MSG_DONTWAIT and nothing queued, the call fails
  // and the last error is the raw EAGAIN, not a WSA code.
  EXPECT_EQ(-1, WSARecv(near, &buffer, 1, nullptr, &flags, nullptr, nullptr));
  EXPECT_EQ(DWORD(EAGAIN), GetLastError());
}

// The listener from WSASocket and the socket from WSAAccept must both carry FD_CLOEXEC. Binding
// with port 0 lets the kernel pick a free port, which getsockname reads back before the connect.
TEST(WSASocket, SocketsAreCloseOnExec) {
  int listener = WSASocket(AF_INET, SOCK_STREAM, 0, nullptr, 0, 0);
  ASSERT_GE(listener, 0);
  EXPECT_TRUE(CloseOnExec(listener));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, listen(listener, 1));
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
  int client = WSASocket(AF_INET, SOCK_STREAM, 0, nullptr, 0, 0);
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
  int accepted = WSAAccept(listener, nullptr, nullptr, nullptr, 0);
  ASSERT_GE(accepted, 0);
  EXPECT_TRUE(CloseOnExec(accepted));
  for (int fd : {accepted, client, listener}) close(fd);
}

TEST(WSAStartup, StoresTheVersion) {
  WSADATA data = {};
  EXPECT_EQ(0, WSAStartup(0x0202, &data));
  EXPECT_EQ(0x0202, data.wVersion);
  // A null WSADATA is reported through the return value.
  EXPECT_EQ(WSAEFAULT, WSAStartup(0x0202, nullptr));
  EXPECT_EQ(0, WSACleanup());
}

}  // namespace
