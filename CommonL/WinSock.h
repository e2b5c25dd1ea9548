// The WinSock calls that map straight onto BSD sockets. Sockets are plain
// descriptors; results are 0 or -1 with the reason in the last error.
#pragma once

#include <sys/socket.h>

#include "CommonL/WinTypes.h"

typedef struct _WSABUF {
  unsigned long len;
  char* buf;
} WSABUF, *LPWSABUF;

// Only wVersion is ever written.
typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
} WSADATA, *LPWSADATA;

typedef int (*LPCONDITIONPROC)(LPWSABUF callerId, LPWSABUF callerData, LPVOID callerQos, LPVOID groupQos,
                               LPWSABUF calleeId, LPWSABUF calleeData, UINT* group, UINT_PTR callbackData);

// Stores the version; a NULL data pointer gives WSAEFAULT.
int WSAStartup(WORD version, LPWSADATA data);
int WSACleanup();

// socket() with the first three arguments; the descriptor is close-on-exec.
int WSASocket(int family, int type, int protocol, LPVOID protocolInfo, UINT group, DWORD flags);
// accept(); the condition callback is not called. Close-on-exec.
int WSAAccept(int socket, struct sockaddr* address, socklen_t* addressLength, LPCONDITIONPROC condition,
              UINT_PTR callbackData);

// One receive or send over all count buffers (scatter / gather). On success
// the byte count goes to *received / *sent (0 received: the peer closed) and
// the result is 0; a send of 0 bytes is a failure. On failure the result is
// -1 and the last error is 10014 (bad address), 10038 (not a socket), 11
// (would block) or 10053 (anything else). Overlapped I/O is not supported.
int WSARecv(int socket, LPWSABUF buffers, DWORD count, DWORD* received, DWORD* flags, LPVOID overlapped,
            LPVOID completionRoutine);
int WSASend(int socket, LPWSABUF buffers, DWORD count, DWORD* sent, DWORD flags, LPVOID overlapped,
            LPVOID completionRoutine);
