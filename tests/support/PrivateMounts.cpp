/*
 * Gives a test its own /opt and /var/opt by unsharing the mount namespace and mounting tmpfs over
 * both, then writes files at fixed paths beneath them. LayFile creates each missing parent before
 * writing, so the fixed paths work on a fresh, empty tmpfs.
 */
#include "support/PrivateMounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <initializer_list>

#include "support/TestSupport.h"

namespace quorl_test {

const char* const kMssqlConfPath = "/var/opt/mssql/mssql.conf";
const char* const kConfigIniPath = "/opt/Pelmora/QUORL/.Pm/config.ini";

void LayFile(const std::string& path, const std::string& content) {
  // Starting at index 1 skips the root slash: for "/opt/a/b" it makes "/opt", then "/opt/a",
  // ignoring errors such as a folder that already exists.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
  WriteFile(path, content);
}

bool UsePrivateOptDirectories() {
  // The static runs unshare once per process; making / recursively private keeps the later tmpfs
  // mounts from propagating back to the parent namespace.
  static bool unshared =
      unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (!unshared) return false;
  for (const char* directory : {"/opt", "/var/opt"})
    if (mount("tmpfs", directory, "tmpfs", 0, "mode=0755") != 0) return false;
  return true;
}

}  // namespace quorl_test
