// Where the running executable lives.
#pragma once

#include "CommonL/CString.h"

// There is no Windows directory on this platform: always "".
CString GetWindowsDir();
// The executable's directory with its trailing "/", or "" when unknown.
CString GetCurrentModuleDirectory();
// The executable's file name, or "" when unknown.
CString GetCurrentModuleName();
