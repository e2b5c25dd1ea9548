#include "Common/SocketPoll.h"

#include <cerrno>

#include "CommonL/Handle.h"

namespace {

// The eventfd behind a live event, or -1.
int StopDescriptor(HANDLE stop) {
  if (!IsLiveHandle(stop)) return -1;
  auto* record = static_cast<v_handle_t*>(stop);
  return record->type == V_HANDLE_EVENT ? record->poll.fd : -1;
}

}  // namespace

int PollWithStopEvent(int fd, short events, HANDLE stop, int ms) {
  struct pollfd entries[2] = {{fd, events, 0}, {StopDescriptor(stop), POLLIN, 0}};
  nfds_t count = entries[1].fd < 0 ? 1 : 2;
  int ready = poll(entries, count, ms < 0 ? -1 : ms);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  return entries[0].revents;
}
