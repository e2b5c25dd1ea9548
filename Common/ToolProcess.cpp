#include <cstdio>
#include <cstdlib>

#include "Common/Tool.h"

namespace {

const char kCountProcesses[] =
    "ps -ef | grep -v \\\\.sh | grep -v more | grep -v cat | grep -v grep |grep -v vi | grep -c ";

// One shell word that the shell passes on literally.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace

bool Tool::IsProcConflict(const std::string& name) {
  // The name is a pattern for grep, never options or shell text.
  std::string command = std::string(kCountProcesses) + "-e " + ShellQuoted(name);
  FILE* pipe = popen(command.c_str(), "re");
  if (pipe == nullptr) return true;
  char line[512];
  bool alone = true;
  while (alone && fgets(line, sizeof line, pipe) != nullptr) {
    if (strtol(line, nullptr, 10) > 1) alone = false;
  }
  pclose(pipe);
  return alone;
}
