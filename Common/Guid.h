// New random GUIDs as upper-case text.
#pragma once

#include "CommonL/CString.h"

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; "" (logged) when no GUID could be made.
CString GenerateGUID();
// The same without the fourth hyphen.
CString GenerateGUIDEx();
