/*
 * Tests the WSAEventSelect emulation on real loopback TCP sockets. WSACreateEvent gives a handle
 * that is bound to one socket and a mask of FD_ flags. The handle is signalled while any selected
 * condition holds, and WSAEnumNetworkEvents reports which conditions hold along with their error
 * codes. Binding also switches the socket to non-blocking mode. LoopbackPair supplies a listener,
 * a connecting client and the accepted end.
 */
#include "CommonL/SocketEvent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "CommonL/Wait.h"
#include "support/LoopbackPeer.h"

namespace {

// A listening socket on an ephemeral loopback port and a client connected to it.
struct LoopbackPair {
  // ASSERT_ macros need a function returning void, which is why connecting happens here and not in
  // a constructor.
  void Connect() { ASSERT_GE(client = quorl_test::ConnectLoopback(server.Port()), 0); }
  // Only client and accepted are closed here; listener is only read from server.
  ~LoopbackPair() {
    for (int fd : {client, accepted})
      if (fd >= 0) close(fd);
  }
  quorl_test::LoopbackListener server{4};
  // server is declared first, so it is already built when listener takes its descriptor.
  int listener = server.Descriptor();
  int client = -1, accepted = -1;
};

TEST(SocketEvent, AcceptReadAndCloseAreReported) {
  LoopbackPair pair;
  HANDLE acceptEvent = WSACreateEvent();
  ASSERT_EQ(0, WSAEventSelect(pair.listener, acceptEvent, FD_ACCEPT));
  // Binding the event set O_NONBLOCK on the listener.
  EXPECT_TRUE(fcntl(pair.listener, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(acceptEvent, 0));
  pair.Connect();
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(acceptEvent, 5000));
  WSANETWORKEVENTS events;
  ASSERT_EQ(0, WSAEnumNetworkEvents(pair.listener, acceptEvent, &events));
  EXPECT_EQ(FD_ACCEPT, events.lNetworkEvents);
  EXPECT_EQ(0, events.iErrorCode[FD_ACCEPT_BIT]);
  // Level-triggered: still ready until the connection is accepted.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(acceptEvent, 0));
  pair.accepted = accept(pair.listener, nullptr, nullptr);

  HANDLE readEvent = WSACreateEvent();
  ASSERT_EQ(0, WSAEventSelect(pair.accepted, readEvent, FD_READ | FD_CLOSE));
  // No data has been sent yet, so the freshly bound read event stays unsignalled.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(readEvent, 0));
  ASSERT_EQ(1, write(pair.client, "x", 1));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(readEvent, 5000));
  ASSERT_EQ(0, WSAEnumNetworkEvents(pair.accepted, readEvent, &events));
  EXPECT_EQ(FD_READ, events.lNetworkEvents);

  HANDLE writeEvent = WSACreateEvent();
  ASSERT_EQ(0, WSAEventSelect(pair.client, writeEvent, FD_WRITE | FD_CLOSE));
  // A connected socket is writable at once, so the write event is signalled without any data
  // moving.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(writeEvent, 5000));
  ASSERT_EQ(0, WSAEnumNetworkEvents(pair.client, writeEvent, &events));
  EXPECT_EQ(FD_WRITE, events.lNetworkEvents);

  for (HANDLE h : {acceptEvent, readEvent, writeEvent}) EXPECT_TRUE(WSACloseEvent(h));
}

// A writable socket signals its event at once; data that arrives is still
// reported beside it.
TEST(SocketEvent, ReadAndWriteSelectedTogetherReportArrivingData) {
  LoopbackPair pair;
  pair.Connect();
  ASSERT_GE(pair.accepted = accept(pair.listener, nullptr, nullptr), 0);
  HANDLE event = WSACreateEvent();
  ASSERT_EQ(0, WSAEventSelect(pair.accepted, event, FD_READ | FD_WRITE));
  ASSERT_EQ(1, write(pair.client, "x", 1));
  // poll waits until the byte has surely arrived, so the enumeration sees FD_READ next to the
  // FD_WRITE that holds from the start.
  pollfd arrived = {pair.accepted, POLLIN, 0};
  ASSERT_EQ(1, poll(&arrived, 1, 5000));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 5000));
  WSANETWORKEVENTS events;
  ASSERT_EQ(0, WSAEnumNetworkEvents(pair.accepted, event, &events));
  EXPECT_EQ(FD_READ | FD_WRITE, events.lNetworkEvents);
  EXPECT_TRUE(WSACloseEvent(event));
}

TEST(SocketEvent, SelectRefusals) {
  LoopbackPair pair;
  // An empty mask with no event is accepted, while a non-empty mask with no event is refused
  // below.
  EXPECT_EQ(0, WSAEventSelect(pair.listener, nullptr, 0));

  HANDLE event = WSACreateEvent();
  SetLastError(0);
  // -1 is no socket, so the call fails with WSAENOTSOCK.
  EXPECT_EQ(-1, WSAEventSelect(-1, event, FD_READ));
  EXPECT_EQ(unsigned(WSAENOTSOCK), GetLastError());
  EXPECT_EQ(-1, WSAEventSelect(pair.listener, nullptr, FD_READ));
  EXPECT_EQ(unsigned(ERROR_INVALID_HANDLE), GetLastError());

  ASSERT_EQ(0, WSAEventSelect(pair.listener, event, FD_ACCEPT));
  pair.Connect();
  SetLastError(0);
  // One event serves one socket: once it is bound to the listener it cannot be bound to the
  // client.
  EXPECT_EQ(-1, WSAEventSelect(pair.client, event, FD_READ));  // bound to the listener
  EXPECT_EQ(unsigned(ERROR_INVALID_HANDLE), GetLastError());

  WSANETWORKEVENTS events;
  // The client was never bound to this event, so enumeration fails; a handle that is not a socket
  // event fails as well.
  EXPECT_EQ(-1, WSAEnumNetworkEvents(pair.client, event, &events));
  HANDLE plainEvent = GetCurrentProcess();
  EXPECT_EQ(-1, WSAEnumNetworkEvents(pair.listener, plainEvent, &events));
  WSACloseEvent(event);
}

TEST(SocketEvent, RefusedConnectReportsCloseWithError) {
  sockaddr_in closedPort = {};
  closedPort.sin_family = AF_INET;
  closedPort.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The temporary listener is destroyed at the end of this statement, so nothing listens on its
  // port any more.
  closedPort.sin_port = htons(quorl_test::LoopbackListener().Port());  // nothing listens there any more
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  HANDLE event = WSACreateEvent();
  ASSERT_EQ(0, WSAEventSelect(fd, event, FD_CLOSE));  // also makes the socket non-blocking
  EXPECT_EQ(-1, connect(fd, reinterpret_cast<sockaddr*>(&closedPort), sizeof closedPort));
  // POLLOUT comes with the refused connection; FD_CLOSE is reported with its error code.
  HANDLE writable = WSACreateEvent();
  // The same socket is bound again, this time to a second event that also selects FD_WRITE.
  WSAEventSelect(fd, writable, FD_WRITE | FD_CLOSE);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(writable, 5000));
  WSANETWORKEVENTS events;
  ASSERT_EQ(0, WSAEnumNetworkEvents(fd, writable, &events));
  EXPECT_TRUE(events.lNetworkEvents & FD_WRITE);
  // The refused connection is reported as WSAENETDOWN in both slots.
  EXPECT_EQ(WSAENETDOWN, events.iErrorCode[FD_WRITE_BIT]);
  EXPECT_EQ(WSAENETDOWN, events.iErrorCode[FD_CLOSE_BIT]);
  WSACloseEvent(event);
  WSACloseEvent(writable);
  close(fd);
}

}  // namespace
