#include "CommonL/MachineControl.h"

#include <cstdio>

#include "CommonL/Log.h"
#include "CommonL/SystemSeam.h"

namespace {

// The command lines are fixed texts, or are made of numbers only, so nothing
// from outside can change what the shell runs.
bool Run(const char* command) { return GetSystemSeam().runShellCommand(command) == 0; }

bool RunForReboot(const char* command) {
  if (Run(command)) return true;
  LOG_ERROR("fail to reboot");
  return false;
}

}  // namespace

BOOL Reboot(int halt) {
  if (!RunForReboot("sudo /usr/bin/systemctl stop mssql-server")) return FALSE;
  return RunForReboot(halt ? "sudo /sbin/shutdown now" : "sudo /sbin/shutdown -r now") ? TRUE : FALSE;
}

BOOL Beep(DWORD frequency, DWORD duration) {
  char command[64];
  snprintf(command, sizeof command, "beep -f %u -l %u", unsigned(frequency), unsigned(duration));
  return Run(command) ? TRUE : FALSE;
}

BOOL MessageBeep(UINT type) {
  DWORD frequency = 755;
  switch (type) {
    case MB_ICONHAND: frequency = 600; break;
    case MB_ICONEXCLAMATION: frequency = 523; break;
    case MB_ICONASTERISK: frequency = 440; break;
    case 0xFFFFFFFFu: frequency = 500; break;
  }
  return Beep(frequency, 400);
}
