/*
 * Reads the executable's path from the /proc/self/exe link and splits it into directory and file
 * name.
 */
#include "Common/ModulePath.h"

#include <unistd.h>

#include <string>

namespace {

// The executable's path; "" when the link cannot be read or may have been cut.
std::string ExecutablePath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink writes no NUL, and a result that fills the whole buffer may have been cut, so it
  // counts as unknown.
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

CString GetWindowsDir() { return CString(); }

CString GetCurrentModuleDirectory() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return CString();
  // Keeps the slash: "/opt/app/rec" gives "/opt/app/".
  return CString(path.substr(0, slash + 1).c_str());
}

CString GetCurrentModuleName() {
  std::string path = ExecutablePath();
  size_t slash = path.rfind('/');
  return CString(slash == std::string::npos ? path.c_str() : path.c_str() + slash + 1);
}
