#include "support/StoppedProcess.h"

#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "support/Polling.h"
#include "support/TestSupport.h"

namespace quorl_test {

namespace {

// The threads of the process that are not stopped, with their states ("T"
// is stopped); empty once every one is. "?" when the process cannot be read.
std::string ThreadsNotStopped(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* folder = opendir(tasks.c_str());
  if (!folder) return "?";
  std::string running;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    std::string text = ReadFile(tasks + "/" + entry->d_name + "/stat");
    // The state follows the command name, which is in parentheses.
    size_t nameEnd = text.rfind(')');
    char state = nameEnd != std::string::npos && nameEnd + 2 < text.size() ? text[nameEnd + 2] : '?';
    if (state != 'T') running += std::string(" ") + entry->d_name + "=" + state;
  }
  closedir(folder);
  return running;
}

}  // namespace

bool StopProcess(pid_t pid, int timeoutMs) {
  bool stopped =
      pid > 0 && kill(pid, SIGSTOP) == 0 && WaitFor([pid] { return ThreadsNotStopped(pid).empty(); }, timeoutMs);
  if (!stopped)
    ADD_FAILURE() << "process " << pid << " did not stop within " << timeoutMs
                  << " ms; threads not stopped (task=state):" << ThreadsNotStopped(pid);
  return stopped;
}

}  // namespace quorl_test
