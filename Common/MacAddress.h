// The machine's network-adapter address, the pass phrase of legacy encrypted
// registry values.
#pragma once

#include "CommonL/CString.h"

// Twelve upper-case hexadecimal digits: the hardware address of "eth0" when
// there is one, else of the non-loopback interface whose name sorts first;
// empty when none can be read. The argument is not used.
CString GetMacAddress(unsigned adapter);

// Adapter enumeration by registry key, service name or description has no
// counterpart here: each returns an empty text.
CString GetNextNicKey(unsigned index);
CString GetMacAddressByNICServiceName(const CString& serviceName);
CString GetMacAddressByNICDescription(const CString& description);
