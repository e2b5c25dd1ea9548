// The client side of TLS to a camera's HTTPS port. The camera's chain and
// host name are verified against the system's trust store (OpenSSL's default
// paths) and the operator's folder of camera certificates or CAs, each loaded
// into the connection's own store. A certificate that does not verify is
// accepted only when its SHA-256 fingerprint is the one pinned for the
// camera's channel; otherwise the handshake fails and the log names the
// fingerprint, so that an operator can pin a self-signed camera. The
// recorder's own certificate is never presented to a camera.
#pragma once

#include <openssl/types.h>

#include "CommonL/CString.h"

struct CameraTlsPolicy {
  CString host;               // the address or name the connection goes to
  CString pinnedSha256;       // hexadecimal; colons, blanks and case do not matter; empty: none
  CString certificateFolder;  // PEM files of certificates or CAs; may be missing
};

// A new client context that carries the policy, or NULL.
SSL_CTX* NewCameraTlsContext(const CameraTlsPolicy& policy);

// The certificate's SHA-256 fingerprint as "AB:CD:...".
CString CertificateSha256(X509* certificate);

// Whether text names a numeric IPv4 or IPv6 address rather than a host name.
bool IsIpAddressText(const char* text);
