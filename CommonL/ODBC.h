// unixODBC's headers for this code base. sqltypes.h declares the Win32 names
// it needs exactly as WinTypes.h does, but as a macro for BOOL, which would
// break WinTypes.h's typedef if it came first: so WinTypes.h goes first and
// the macro is dropped again.
#pragma once

#include "CommonL/WinTypes.h"

#include <sql.h>
#include <sqlext.h>

#undef BOOL
