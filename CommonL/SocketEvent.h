// WinSock's event-select model over poll: a socket event is bound to one
// socket and reports its readiness, level-triggered, through the waits.
#pragma once

#include "CommonL/WinTypes.h"

#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20
#define FD_READ_BIT 0
#define FD_WRITE_BIT 1
#define FD_OOB_BIT 2
#define FD_ACCEPT_BIT 3
#define FD_CONNECT_BIT 4
#define FD_CLOSE_BIT 5
#define FD_MAX_EVENTS 10

typedef HANDLE WSAEVENT;
#define WSA_INVALID_EVENT ((WSAEVENT) nullptr)

typedef struct _WSANETWORKEVENTS {
  long lNetworkEvents;
  int iErrorCode[FD_MAX_EVENTS];
} WSANETWORKEVENTS, *LPWSANETWORKEVENTS;

WSAEVENT WSACreateEvent();
int WSAEventSelect(int socket, WSAEVENT event, long networkEvents);
int WSAEnumNetworkEvents(int socket, WSAEVENT event, LPWSANETWORKEVENTS networkEvents);
BOOL WSACloseEvent(WSAEVENT event);
