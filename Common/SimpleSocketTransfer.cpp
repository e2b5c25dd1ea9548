// The transfer engine of CSimpleSocket: every wait watches the stop event and
// the time-out, so no operation spins or blocks forever on a silent peer.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Common/SimpleSocket.h"
#include "CommonL/Clock.h"
#include "CommonL/Log.h"

namespace {

bool WouldBlock(int result) { return result == -1 && (errno == 0 || errno == EAGAIN); }

bool EndsWith(const char* data, int count, const char* delimiter, size_t length) {
  return static_cast<size_t>(count) >= length && memcmp(data + count - length, delimiter, length) == 0;
}

// Retries after a readiness report that brought nothing are paced, not spun.
void PauseBeforeRetry() { usleep(1000); }

}  // namespace

// The flag is no lock, but a second thread may read it while the owner's
// transfer runs: it is read and written atomically so that reading is defined.
bool CSimpleSocket::IsBusy() const { return __atomic_load_n(&m_bBusy, __ATOMIC_ACQUIRE) != 0; }
void CSimpleSocket::SetBusy(int busy) { __atomic_store_n(&m_bBusy, busy, __ATOMIC_RELEASE); }

int CSimpleSocket::TransferRaw(int send, void* data, int size, int flags) {
  if (m_bUDPConnect) return 0;
  errno = 0;
  if (!send) return ReceiveRaw(data, size, flags);
  ssize_t moved = ::send(m_nSocket, data, size, flags | MSG_NOSIGNAL);
  // What follows a request is its reply, which has not come yet.
  m_bWaitBeforeRead = true;
  return static_cast<int>(moved);
}

int CSimpleSocket::ReceiveRaw(void* data, int size, int flags) {
  if (m_readAhead.Held() > 0) return m_readAhead.Take(data, size, (flags & MSG_PEEK) != 0);
  ssize_t received;
  if (flags || size >= SocketReadAhead::kBlockBytes) {
    received = recv(m_nSocket, data, size, flags);
    m_bWaitBeforeRead = received < size;
  } else {
    received = m_readAhead.Fill(m_nSocket);
    m_bWaitBeforeRead = received < SocketReadAhead::kBlockBytes;
    if (received > 0) received = m_readAhead.Take(data, size, false);
  }
  return static_cast<int>(received);
}

int CSimpleSocket::WaitRead(unsigned ms) { return WaitReady(POLLIN, ms); }
int CSimpleSocket::WaitWrite(unsigned ms) { return WaitReady(POLLOUT, ms); }

unsigned CSimpleSocket::TimeLeftMs(unsigned start) {
  unsigned deadlineLeft = DeadlineLeftMs();
  if (!m_dwTimeOut) return deadlineLeft;
  unsigned elapsed = GetTickCount() - start;
  return std::min(elapsed >= m_dwTimeOut ? 0 : m_dwTimeOut - elapsed, deadlineLeft);
}

unsigned CSimpleSocket::DeadlineLeftMs() {
  if (!m_dwDeadlineMs) return INFINITE;
  unsigned elapsed = GetTickCount() - m_dwDeadlineStart;
  if (elapsed < m_dwDeadlineMs) return m_dwDeadlineMs - elapsed;
  m_bMissedDeadline = 1;
  return 0;
}

void CSimpleSocket::WaitUntilReady(int send, unsigned start) {
  // The stop event is in every wait's poll set, so a wait can last the whole
  // time that is left: nothing is missed by not waking up in between.
  while (!IsStopSignalled()) {
    unsigned left = TimeLeftMs(start);
    if (left == 0 || (send ? WaitWrite(left) : WaitRead(left)) != 0) break;
  }
}

int CSimpleSocket::TransferChunk(int send, void* data, int size, int flags, int unused) {
  if (size < 1) return 0;
  bool waitFirst = !send && m_bWaitBeforeRead && m_readAhead.Held() == 0;
  if (!waitFirst) {
    int moved = TransferRaw(send, data, size, flags);
    if (moved > 0) StampChunk();
    if (moved != -1 || errno != EAGAIN) return moved;
  }
  WaitUntilReady(send, GetTickCount());
  int moved = TransferRaw(send, data, size, flags);
  if (moved > 0) {
    m_bTimedOut = 0;
    StampChunk();
  }
  return moved;
}

int CSimpleSocket::MoveAll(int send, char* data, int size, int flags) {
  int moved = 0;
  int error = WSAETIMEDOUT;
  unsigned lastData = GetTickCount();
  while (moved < size && !m_bTimedOut) {
    if (IsStopSignalled()) {
      error = WSAECONNABORTED;
      break;
    }
    int chunk = TransferChunk(send, data + moved, size - moved, flags, 0);
    if (chunk > 0) {
      bool keepAlive = !send && moved == 0 && chunk == sizeof SOCKET_KEEPALIVE_STRING &&
                       memcmp(data, SOCKET_KEEPALIVE_STRING, chunk) == 0;
      if (keepAlive)
        ++m_nKeepAlivePackets;
      else
        moved += chunk;
      lastData = GetTickCount();
    } else if (WouldBlock(chunk)) {
      PauseBeforeRetry();
    } else {
      m_bClosedByRemotePeer = 1;
      error = chunk == 0 ? ECONNRESET : errno;
      break;
    }
    if ((m_dwTimeOut && GetTickCount() - lastData >= m_dwTimeOut) || DeadlineLeftMs() == 0) m_bTimedOut = 1;
  }
  if (moved < size) FailAndClose(error);
  return moved;
}

int CSimpleSocket::Transfer(int send, void* data, int size, int flags, int framed, int mark) {
  if (IsBusy()) {
    StoreSocketError(WSAEINPROGRESS);
    return 0;
  }
  unsigned char* copy = nullptr;
  if (!BeginRelayTransfer(send, size, framed, mark, &data, &copy)) return 0;
  SetBusy(1);
  int moved = MoveAll(send, static_cast<char*>(data), size, flags);
  SetBusy(0);
  if (!send && moved == size) EndRelayReceive(data, size, framed);
  delete[] copy;
  return moved;
}

int CSimpleSocket::Send(void* data, int size, int flags) { return Transfer(1, data, size, flags, 1, 0); }

int CSimpleSocket::Receive(void* data, int size, int flags, int mark) {
  int received = Transfer(0, data, size, flags, 1, mark);
  if (m_bContinueTransfer) MapContinueBytes(data, received);
  return received;
}

int CSimpleSocket::ChunkFailure(int result, int size) {
  if (size >= 1 && WouldBlock(result)) {
    if (!IsStopSignalled()) return 0;  // nothing arrived within the time-out
    FailAndClose(WSAECONNABORTED);
    return -1;
  }
  m_bClosedByRemotePeer = 1;
  FailAndClose(size < 1 ? EINVAL : result == 0 ? ECONNRESET : errno);
  return -1;
}

int CSimpleSocket::ReceiveChunk(void* data, int size, int flags) {
  if (IsBusy()) {
    StoreSocketError(WSAEINPROGRESS);
    return 0;
  }
  SetBusy(1);
  int received = -1;
  if (DeadlineLeftMs() == 0) {
    m_bTimedOut = 1;
    FailAndClose(WSAETIMEDOUT);
  } else {
    received = size < 1 ? 0 : TransferChunk(0, data, size, flags, 0);
    if (received <= 0) received = ChunkFailure(received, size);
  }
  SetBusy(0);
  return received;
}

int CSimpleSocket::ReadMsgChunks(const char* delimiter, char* data, int size, int flags) {
  size_t length = strlen(delimiter);
  int received = 0;
  unsigned lastData = GetTickCount();
  while (!m_bTimedOut && !IsStopSignalled() && DeadlineLeftMs() > 0) {
    if (received >= size) {
      m_bClosedByRemotePeer = 1;
      return 0;
    }
    int chunk = TransferChunk(0, data + received, size - received, flags, 0);
    if (chunk > 0) {
      received += chunk;
      lastData = GetTickCount();
      if (EndsWith(data, received, delimiter, length)) return 1;
    } else if (!WouldBlock(chunk)) {
      m_bClosedByRemotePeer = 1;
      return 0;
    } else if (m_dwTimeOut && GetTickCount() - lastData >= m_dwTimeOut) {
      m_bTimedOut = 1;
    } else {
      PauseBeforeRetry();
    }
  }
  return 0;
}

bool CSimpleSocket::CanStartDelimitedReceive(const char* delimiter, void* data) {
  if (!delimiter || !data) {
    QUORL_IGNORED_ASSERT();
    StoreSocketError(WSAEFAULT);
    return false;
  }
  if (IsBusy()) {
    // Another transfer owns the socket: refuse without closing it under that one.
    StoreSocketError(WSAEINPROGRESS);
    return false;
  }
  return true;
}

int CSimpleSocket::ReceiveMsg(char* delimiter, void* data, int size, int flags) {
  if (!CanStartDelimitedReceive(delimiter, data)) return 0;
  SetBusy(1);
  int found = ReadMsgChunks(delimiter, static_cast<char*>(data), size, flags);
  SetBusy(0);
  if (!found) FailAndClose(WSAECONNABORTED);
  return found;
}

int CSimpleSocket::ReceiveUntilDelimiter(const char* delimiter, void* data, int size, int flags) {
  if (!CanStartDelimitedReceive(delimiter, data)) return 0;
  // Byte by byte, so that nothing after the delimiter is consumed: what the
  // socket has read ahead stays there for the next receive. A relayed
  // connection maps or frames its bytes, so it always takes the whole road.
  char* bytes = static_cast<char*>(data);
  size_t length = strlen(delimiter);
  for (int count = 0; count < size && !IsStopSignalled() && DeadlineLeftMs() > 0;) {
    if (!flags && !m_bTUNConnect && !m_bContinueTransfer && m_readAhead.Held() > 0) {
      bytes[count] = m_readAhead.TakeByte();
    } else if (Receive(bytes + count, 1, flags, 0) != 1) {
      m_bClosedByRemotePeer = 1;
      break;
    }
    ++count;
    if (EndsWith(bytes, count, delimiter, length)) return 1;
  }
  FailAndClose(WSAECONNABORTED);
  return 0;
}
