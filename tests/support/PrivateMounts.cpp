#include "support/PrivateMounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <initializer_list>

namespace quorl_test {

bool UsePrivateOptDirectories() {
  static bool unshared =
      unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (!unshared) return false;
  for (const char* directory : {"/opt", "/var/opt"})
    if (mount("tmpfs", directory, "tmpfs", 0, "mode=0755") != 0) return false;
  return true;
}

}  // namespace quorl_test
