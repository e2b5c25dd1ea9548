// The machine's network-adapter address, the pass phrase of legacy encrypted
// registry values.
#pragma once

#include "CommonL/CString.h"

// Twelve upper-case hexadecimal digits: the hardware address of "eth0" when
// there is one, else of the non-loopback interface whose name sorts first;
// empty when none can be read. The argument is not used.
CString GetMacAddress(unsigned adapter);
