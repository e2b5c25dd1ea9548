#include "support/StoppedProcess.h"

#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "support/Polling.h"
#include "support/TestSupport.h"

namespace quorl_test {

namespace {

bool EveryThreadStopped(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (!folder) return false;
  bool stopped = true;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    std::string text = ReadFile(tasks + "/" + entry->d_name + "/stat");
    // The state follows the command name, which is in parentheses.
    size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos || text.compare(nameEnd, 3, ") T") != 0) stopped = false;
  }
  closedir(folder);
  return stopped;
}

}  // namespace

bool StopProcess(pid_t pid, int timeoutMs) {
  bool stopped = pid > 0 && kill(pid, SIGSTOP) == 0 && WaitFor([pid] { return EveryThreadStopped(pid); }, timeoutMs);
  if (!stopped) ADD_FAILURE() << "process " << pid << " did not stop within " << timeoutMs << " ms";
  return stopped;
}

}  // namespace quorl_test
