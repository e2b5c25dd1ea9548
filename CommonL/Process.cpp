/*
 * Maps the Win32 process identity calls onto POSIX, taking the process id from getpid and the user
 * name from the password database entry of the real user id.
 */
#include "CommonL/Process.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>

#include "CommonL/Log.h"

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL GetUserName(LPSTR buffer, LPDWORD size) {
  if (!buffer || !size) {
    QUORL_IGNORED_ASSERT();
    return FALSE;
  }
  passwd entry;
  passwd* found = nullptr;
  char strings[1024];
  if (getpwuid_r(getuid(), &entry, strings, sizeof strings, &found) != 0 || !found) return FALSE;
  size_t length = strlen(found->pw_name);
  // A length equal to *size leaves no room for the NUL.
  if (length >= *size) return FALSE;
  memcpy(buffer, found->pw_name, length + 1);
  *size = static_cast<DWORD>(length + 1);
  return TRUE;
}

DWORD GetModuleFileName(HMODULE module, LPSTR fileName, DWORD size) {
  LOG_ERROR("Should not call this function");
  return 0;
}
