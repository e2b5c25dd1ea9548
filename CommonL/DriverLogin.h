// A driver's login (SQLDriverConnect) that its caller stops waiting for when
// its stop event is set or its time limit passes. ODBC offers no way to end a
// login early, so such a login runs on a thread of its own; one whose caller
// stopped waiting runs on until the driver ends it (at its login time-out,
// which FreeTDS holds since the string names its protocol version:
// CommonL/DriverProtocol.h),
// then closes its connection and frees its handles. A login without a stop
// event runs on the caller's thread, bounded by the driver's login time-out
// alone. Logins never wait for one another. Once a caller stopped waiting
// for a login, further logins to the same server fail at once for as long as
// that login was given (a server that holds one login most likely holds the
// next); then one may try again. Neither the library's unload nor the
// process's exit waits for a login thread: it holds the library until it has
// ended (CommonL/LibraryThread.h).
#pragma once

#include "CommonL/ODBC.h"
#include "CommonL/WinTypes.h"

enum class LoginOutcome {
  kConnected,
  kFailed,     // the driver's records on dbc say why
  kNotTried,   // refused for now, or no event or thread for it: said, a bounded number of times
  kAbandoned,  // the stop or the time limit came first: the handles now belong to the login
};

// env and dbc are allocated and dbc is not connected; stopEvent may be null.
// limitMs: how long a caller with a stop waits, and how long the server is
// refused once a login to it is given up on.
// The connection's socket is made close-on-exec (see NewSockets); port is the
// server's TCP port, 0 when not known.
LoginOutcome DriverLogin(SQLHENV env, SQLHDBC dbc, const char* connectionString, int port, HANDLE stopEvent,
                         DWORD limitMs);
