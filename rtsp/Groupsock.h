// A UDP socket of one RTP or RTCP stream, bound to a port of its own.
//
// Binding is exclusive (no address or port reuse), so a port that another
// session holds fails to bind and the subsession is left out. Datagrams are
// accepted only from the peer set with setPeer (the RTSP server's address):
// until then every datagram is dropped.
#pragma once

#include <netinet/in.h>

#include "rtsp/UsageEnvironment.h"

class Groupsock {
 public:
  // port 0: the system chooses. NULL, with the reason in env's result
  // message, when the socket cannot be created or bound.
  static Groupsock* createNew(UsageEnvironment& env, unsigned short port);
  ~Groupsock();
  Groupsock(const Groupsock&) = delete;
  Groupsock& operator=(const Groupsock&) = delete;

  int socketNum() const { return fSocketNum; }
  // The bound port in host order.
  unsigned short port() const { return fPort; }

  // The only address datagrams are accepted from, and where output() sends
  // (to destPort, host order; 0 sends nothing).
  void setPeer(struct in_addr address, unsigned short destPort);
  Boolean hasPeer() const { return fHasPeer; }

  // Reads one datagram into buffer. Returns its size (cut to bufferSize),
  // 0 when there was none or it came from elsewhere (then foreign is set),
  // -1 on a socket error.
  int handleRead(unsigned char* buffer, unsigned bufferSize, Boolean& foreign);
  // Sends one datagram to the peer; False when it could not.
  Boolean output(unsigned char const* data, unsigned size);

  // Sender of the last datagram read (address and port in network order).
  struct sockaddr_in const& lastSender() const { return fLastSender; }

  // Datagrams dropped because they came from another address.
  unsigned long foreignDrops() const { return fForeignDrops; }

 private:
  Groupsock(int socketNum, unsigned short port);

  int fSocketNum;
  unsigned short fPort;
  Boolean fHasPeer;
  struct in_addr fPeerAddress;
  unsigned short fPeerPort;
  unsigned long fForeignDrops;
  struct sockaddr_in fLastSender;
};

// Receive buffer of a socket, in bytes (0 when it cannot be read).
unsigned getReceiveBufferSize(UsageEnvironment& env, int socket);
// Sets the receive buffer; returns the size the system granted.
unsigned setReceiveBufferTo(UsageEnvironment& env, int socket, unsigned requestedSize);
// Raises the receive buffer to requestedSize when it is smaller (never lowers
// it); returns the size now in effect.
unsigned increaseReceiveBufferTo(UsageEnvironment& env, int socket, unsigned requestedSize);
