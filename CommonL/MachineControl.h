// Calls that act on the machine: shutting it down and sounding the speaker.
// Their commands run through the system seam (CommonL/SystemSeam.h).
#pragma once

#include "CommonL/WinTypes.h"

#define MB_ICONHAND 0x00000010
#define MB_ICONEXCLAMATION 0x00000030
#define MB_ICONASTERISK 0x00000040

// Stops the database service, then halts (halt non-zero) or restarts the
// machine. FALSE when either command fails.
BOOL Reboot(int halt);

// Sounds frequency Hz for duration ms with the "beep" command.
BOOL Beep(DWORD frequency, DWORD duration);

// A 400 ms beep whose pitch tells the message type.
BOOL MessageBeep(UINT type);
