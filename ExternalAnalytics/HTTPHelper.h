// A minimal HTTP/1.1 client over a connected CSimpleSocket: GET with no,
// Basic or Digest authentication, and the response body in its three
// framings (chunked, Content-Length, until the device closes).
//
// Results are 1 or 0. Device replies are untrusted: every announced length is
// capped before anything is allocated, and a silent device ends a read by the
// socket's time-out or stop event.
#pragma once

#include "CommonL/CString.h"

class CSimpleSocket;

class HTTPHelper {
 public:
  // The largest body accepted in the chunked and Content-Length framings.
  static constexpr int kMaxBodyBytes = 16 * 1024 * 1024;
  // A body read until the device closes holds at most this much.
  static constexpr int kMaxUnframedBodyBytes = 1024 * 1024 - 1;

  // How a device's 401 reply is to be answered: Digest when it offers a
  // Digest challenge this client can answer, else Basic when it asks for
  // Basic; credentials never go to a device that did not ask for them.
  enum class AuthScheme { None, Basic, Digest };
  static AuthScheme ChallengedScheme(const CString& reply);

  // Requests name the device (the socket's host and port) in their Host line.
  static int Get(CSimpleSocket& s, const CString& url, CString& header);
  static int GetAuthBasic(CSimpleSocket& s, const CString& url, const CString& user, const CString& password,
                          CString& header);
  // challenge: the header of the device's 401 reply.
  static int GetAuthDigest(CSimpleSocket& s, const CString& url, const CString& challenge, const CString& user,
                           const CString& password, CString& header);
  // A plain request first; on the same connection, the answer to the
  // device's challenge (its body drained by its framing) when it asks.
  static int GetAuth(CSimpleSocket& s, const CString& url, const CString& user, const CString& password,
                     CString& header);
  // The body that follows a header obtained by one of the above.
  static int ReceiveData(CSimpleSocket& s, CString header, CString& body);

  // Whole replies, header and body together, each read with one receive.
  static int GetEx(CSimpleSocket& s, const CString& url, CString& reply);
  static int GetAuthBasicEx(CSimpleSocket& s, const CString& url, const CString& user, const CString& password,
                            CString& header);
  static int GetAuthDigestEx(CSimpleSocket& s, const CString& url, const CString& challenge, const CString& user,
                             const CString& password, CString& header);

  // The value of the leading hexadecimal digits; saturates instead of wrapping.
  static unsigned HexStringToInt(const char* text);

  // RFC 2617 response for method GET in lower case: with qop "auth" and nonce
  // count 1 when cnonce is given, else the RFC 2069 form.
  static CString DigestResponse(const CString& user, const CString& realm, const CString& password,
                                const CString& nonce, const CString& uri, const CString& cnonce);
};
