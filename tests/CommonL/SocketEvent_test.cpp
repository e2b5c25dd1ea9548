#include "CommonL/SocketEvent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "CommonL/Wait.h"

namespace {

// A listening socket on an ephemeral loopback port and a client connected to it.
struct LoopbackPair {
  LoopbackPair() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 4);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = address;
  }
  void Connect() {
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&port), sizeof port));
  }
  ~LoopbackPair() {
    for (int fd : {listener, client, accepted})
      if (fd >= 0) close(fd);
  }
  int listener = -1, client = -1, accepted = -1;
  sockaddr_in port;
};

TEST(SocketEvent, AcceptReadAndCloseAreReported) {
  LoopbackPair pair;
  HANDLE acceptEvent = WSACreateEvent();
  ASSERT_EQ(0, WSAEventSelect(pair.listener, acceptEvent, FD_ACCEPT));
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
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(readEvent, 0));
  ASSERT_EQ(1, write(pair.client, "x", 1));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(readEvent, 5000));
  ASSERT_EQ(0, WSAEnumNetworkEvents(pair.accepted, readEvent, &events));
  EXPECT_EQ(FD_READ, events.lNetworkEvents);

  HANDLE writeEvent = WSACreateEvent();
  ASSERT_EQ(0, WSAEventSelect(pair.client, writeEvent, FD_WRITE | FD_CLOSE));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(writeEvent, 5000));
  ASSERT_EQ(0, WSAEnumNetworkEvents(pair.client, writeEvent, &events));
  EXPECT_EQ(FD_WRITE, events.lNetworkEvents);

  for (HANDLE h : {acceptEvent, readEvent, writeEvent}) EXPECT_TRUE(WSACloseEvent(h));
}

TEST(SocketEvent, SelectRefusals) {
  LoopbackPair pair;
  EXPECT_EQ(0, WSAEventSelect(pair.listener, nullptr, 0));

  HANDLE event = WSACreateEvent();
  SetLastError(0);
  EXPECT_EQ(-1, WSAEventSelect(-1, event, FD_READ));
  EXPECT_EQ(unsigned(WSAENOTSOCK), GetLastError());
  EXPECT_EQ(-1, WSAEventSelect(pair.listener, nullptr, FD_READ));
  EXPECT_EQ(unsigned(ERROR_INVALID_HANDLE), GetLastError());

  ASSERT_EQ(0, WSAEventSelect(pair.listener, event, FD_ACCEPT));
  pair.Connect();
  SetLastError(0);
  EXPECT_EQ(-1, WSAEventSelect(pair.client, event, FD_READ));  // bound to the listener
  EXPECT_EQ(unsigned(ERROR_INVALID_HANDLE), GetLastError());

  WSANETWORKEVENTS events;
  EXPECT_EQ(-1, WSAEnumNetworkEvents(pair.client, event, &events));
  HANDLE plainEvent = GetCurrentProcess();
  EXPECT_EQ(-1, WSAEnumNetworkEvents(pair.listener, plainEvent, &events));
  WSACloseEvent(event);
}

TEST(SocketEvent, RefusedConnectReportsCloseWithError) {
  LoopbackPair pair;
  sockaddr_in closedPort = pair.port;
  close(pair.listener);
  pair.listener = -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  HANDLE event = WSACreateEvent();
  ASSERT_EQ(0, WSAEventSelect(fd, event, FD_CLOSE));  // also makes the socket non-blocking
  EXPECT_EQ(-1, connect(fd, reinterpret_cast<sockaddr*>(&closedPort), sizeof closedPort));
  // POLLOUT comes with the refused connection; FD_CLOSE is reported with its error code.
  HANDLE writable = WSACreateEvent();
  WSAEventSelect(fd, writable, FD_WRITE | FD_CLOSE);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(writable, 5000));
  WSANETWORKEVENTS events;
  ASSERT_EQ(0, WSAEnumNetworkEvents(fd, writable, &events));
  EXPECT_TRUE(events.lNetworkEvents & FD_WRITE);
  EXPECT_EQ(WSAENETDOWN, events.iErrorCode[FD_WRITE_BIT]);
  EXPECT_EQ(WSAENETDOWN, events.iErrorCode[FD_CLOSE_BIT]);
  WSACloseEvent(event);
  WSACloseEvent(writable);
  close(fd);
}

}  // namespace
