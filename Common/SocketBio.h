// An OpenSSL BIO over a non-blocking socket descriptor that sends with
// MSG_NOSIGNAL: a TLS write to a peer that has gone must fail, not raise
// SIGPIPE in the host process. The descriptor stays owned by the caller.
#pragma once

#include <openssl/types.h>

// NULL when OpenSSL cannot allocate it.
BIO* NewSocketBio(int descriptor);
