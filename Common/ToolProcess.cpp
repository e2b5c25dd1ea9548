#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "Common/Tool.h"

namespace {

// Processes whose command line holds one of these only show or edit the name
// (shell scripts, pagers, editors, searches): the count leaves them out.
const char* const kIgnoredCommands[] = {".sh", "more", "cat", "grep", "vi"};

std::string ReadProcFile(const std::string& path) {
  std::string content;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char block[512];
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) > 0) content.append(block, size_t(got));
  close(fd);
  return content;
}

// The command line as ps shows it: the arguments separated by blanks, or the
// process name in brackets when it has none (kernel threads).
std::string CommandLine(const std::string& pid) {
  std::string line = ReadProcFile("/proc/" + pid + "/cmdline");
  while (!line.empty() && line.back() == '\0') line.pop_back();
  for (char& c : line)
    if (c == '\0') c = ' ';
  if (!line.empty()) return line;
  std::string name = ReadProcFile("/proc/" + pid + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return "[" + name + "]";
}

bool IsProcessId(const char* name) {
  if (!*name) return false;
  for (; *name; ++name)
    if (!isdigit(static_cast<unsigned char>(*name))) return false;
  return true;
}

bool Counts(const std::string& line, const std::string& name) {
  if (line.find(name) == std::string::npos) return false;
  for (const char* ignored : kIgnoredCommands)
    if (line.find(ignored) != std::string::npos) return false;
  return true;
}

}  // namespace

// Read from /proc in this process: the name is a plain text to look for,
// never a pattern, an option or shell text.
bool Tool::IsProcConflict(const std::string& name) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return true;
  int count = 0;
  while (dirent* entry = readdir(proc)) {
    if (IsProcessId(entry->d_name) && Counts(CommandLine(entry->d_name), name)) ++count;
  }
  closedir(proc);
  return count <= 1;
}
