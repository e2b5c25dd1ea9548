// Host names of cameras looked up on a thread of their own: a resolver that
// does not answer cannot hold the waiting thread past its stop event.
#pragma once

#include <netinet/in.h>

#include <string>

enum class HostLookupResult { Found, NotFound, Stopped };

// No limit on the wait for a lookup's answer but the stop event.
constexpr unsigned kLookUpWithoutTimeLimit = 0xFFFFFFFF;

// The first IPv4 address of a host name or dotted address; an empty name and
// one with a colon ("10.1.2.3:8080", its port misplaced) are not found
// without asking the resolver. The wait ends when the stop event (a HANDLE;
// NULL waits for the lookup) is signalled or timeoutMs have passed (Stopped
// either way): the lookup then finishes on its own thread and its result is
// dropped. Callers asking for a name whose lookup is still outstanding share
// it; past a few outstanding lookups a name counts as unresolvable. Lookup
// threads that hang neither hold the library's unload nor the process's exit.
HostLookupResult LookUpIPv4(const std::string& host, void* stopEvent, struct in_addr& address,
                            unsigned timeoutMs = kLookUpWithoutTimeLimit);
