#include "support/HeldFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace quorl_test {

HeldFolder::HeldFolder(const std::string& path) {
  int fanotify = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (fanotify < 0) return;
  if (fanotify_mark(fanotify, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, path.c_str()) != 0) {
    close(fanotify);
    return;
  }
  m_fanotify = fanotify;
}

// An opening waits once its permission event is queued; the event is never
// read, so it stays queued.
bool HeldFolder::WaitUntilSomeoneWaits(int timeoutMs) {
  pollfd entry{m_fanotify, POLLIN, 0};
  return Held() && poll(&entry, 1, timeoutMs) == 1;
}

// Closing the group allows every event it has not answered.
void HeldFolder::Release() {
  if (m_fanotify >= 0) close(m_fanotify);
  m_fanotify = -1;
}

}  // namespace quorl_test
