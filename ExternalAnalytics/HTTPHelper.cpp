#include "ExternalAnalytics/HTTPHelper.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Common/Base64.h"
#include "Common/Md5Hash.h"
#include "Common/SimpleSocket.h"
#include "Common/StringTokenizer.h"
#include "CommonL/Clock.h"
#include "CommonL/List.h"

namespace {

const int kHeaderBytes = 102400;
const int kDigestReplyBytes = 4096;
const int kChallengeBodyBytes = 4096;
const int kChunkLineBytes = 32;
const int kUnframedBufferBytes = 1048576;

const char kPlainRequest[] = "GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n";
const char kBasicRequest[] = "GET %s HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic %s\r\n\r\n";
const char kDigestRequest[] =
    "GET %s HTTP/1.1\r\nHost: localhost\r\nAuthorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", "
    "uri=\"%s\", response=\"%s\", qop=auth, nc=00000001, cnonce=\"%s\"\r\n\r\n";
const char kDigestRequestVariant[] =
    "GET %s HTTP/1.1\r\nHost: localhost\r\n"
    "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64; rv:53.0) Gecko/20100101 Firefox/53.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate\r\n"
    "Cookie: language=en; updateTips=true\r\n"
    "Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", response=\"%s\", qop=auth, "
    "nc=00000001, cnonce=\"%s\"\r\nConnection: keep-alive\r\nUpgrade-Insecure-Requests: 1\r\n\r\n";
const char kDigestChallenge[] = "WWW-Authenticate: Digest ";

bool HasControlCharacter(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
    if (*p < 0x20 || *p == 0x7f) return true;
  return false;
}

// What goes into the request line must not end it or add header lines.
bool IsSafeUrl(const CString& url) { return !url.IsEmpty() && !HasControlCharacter(url) && url.Find(' ') < 0; }

// What goes between double quotes of the Authorization line must stay there.
bool IsSafeQuoted(const CString& text) { return !HasControlCharacter(text) && text.Find('"') < 0; }

bool SendText(CSimpleSocket& s, const CString& text) {
  return s.Send(const_cast<char*>(static_cast<const char*>(text)), text.GetLength(), 0) == text.GetLength();
}

// Byte by byte up to the blank line, so the body stays on the socket.
bool ReadHeader(CSimpleSocket& s, int bufferBytes, CString& header) {
  std::vector<char> buffer(bufferBytes + 1, '\0');
  if (!s.ReceiveUntilDelimiter("\r\n\r\n", buffer.data(), bufferBytes - 1, 0)) return false;
  header = buffer.data();
  return true;
}

int IsOk(const CString& header) { return header.Find("200 OK") >= 0 ? 1 : 0; }

// One receive of a whole reply, header and whatever body came with it.
int ReadReplyOnce(CSimpleSocket& s, CString& reply) {
  std::vector<char> buffer(kHeaderBytes, '\0');
  int received = s.Receive(buffer.data(), kHeaderBytes - 1, 0, 0);
  if (received > 0) reply = CString(buffer.data());
  return received;
}

CString LowerHex(const CString& text) {
  CString digest = HashHTTP(text);
  digest.MakeLower();
  return digest;
}

CString QuotedValue(const CString& token, int prefixLength) {
  int length = token.GetLength();
  return length <= prefixLength ? CString() : token.Mid(prefixLength, length - prefixLength - 1);
}

// realm and nonce of the challenge's Digest line; other parameters are ignored.
bool ParseChallenge(const CString& challenge, CString& realm, CString& nonce) {
  int at = challenge.Find(kDigestChallenge);
  if (at < 0) return false;
  int start = at + static_cast<int>(strlen(kDigestChallenge));
  int end = challenge.Find("\r\n", start);
  CString parameters = end < 0 ? challenge.Mid(start) : challenge.Mid(start, end - start);
  CStringList tokens;
  CStringTokenizer::Explode(tokens, parameters, ",", 0, 0);
  for (POSITION pos = tokens.GetHeadPosition(); pos;) {
    CString token = tokens.GetNext(pos);
    token.TrimLeft();
    if (token.Left(7) == "realm=\"") realm = QuotedValue(token, 7);
    if (token.Left(7) == "nonce=\"") nonce = QuotedValue(token, 7);
  }
  return !realm.IsEmpty() && !nonce.IsEmpty() && IsSafeQuoted(realm) && IsSafeQuoted(nonce);
}

bool BuildDigestRequest(const char* format, const CString& url, const CString& challenge, const CString& user,
                        const CString& password, CString& request) {
  CString realm, nonce;
  if (challenge.Find("401 Unauthorized") < 0 || !ParseChallenge(challenge, realm, nonce)) return false;
  if (!IsSafeUrl(url) || !IsSafeQuoted(user) || url.Find('"') >= 0) return false;
  CString tick;
  tick.Format("%d", static_cast<int>(GetTickCount()));
  CString cnonce = LowerHex(tick);
  CString response = HTTPHelper::DigestResponse(user, realm, password, nonce, url, cnonce);
  request.Format(format, static_cast<const char*>(url), static_cast<const char*>(user),
                 static_cast<const char*>(realm), static_cast<const char*>(nonce), static_cast<const char*>(url),
                 static_cast<const char*>(response), static_cast<const char*>(cnonce));
  return true;
}

bool BuildBasicRequest(const CString& url, const CString& user, const CString& password, CString& request) {
  if (!IsSafeUrl(url)) return false;
  CString credentials;
  credentials.Format("%s:%s", static_cast<const char*>(user), static_cast<const char*>(password));
  CBase64 base64;
  base64.Encode(reinterpret_cast<const BYTE*>(static_cast<const char*>(credentials)), credentials.GetLength(), 0);
  request.Format(kBasicRequest, static_cast<const char*>(url), reinterpret_cast<const char*>(base64.EncodedMessage()));
  return true;
}

// Exactly size bytes appended as text; false when they did not all arrive.
bool ReceiveExactly(CSimpleSocket& s, int size, CString& text) {
  std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
  if (s.Receive(buffer.data(), size, 0, 0) != size) return false;
  text += buffer.data();
  return true;
}

int ReceiveChunked(CSimpleSocket& s, CString& body) {
  for (;;) {
    char line[kChunkLineBytes + 1] = {};
    if (!s.ReceiveUntilDelimiter("\r\n", line, kChunkLineBytes, 0)) return 1;
    unsigned size = HTTPHelper::HexStringToInt(line);
    if (size == 0) return 1;
    if (size > unsigned(HTTPHelper::kMaxBodyBytes - body.GetLength())) return 0;
    if (!ReceiveExactly(s, static_cast<int>(size), body)) return 1;
    char end[3] = {};
    if (!s.ReceiveUntilDelimiter("\r\n", end, 2, 0)) return 0;
  }
}

int ReceiveContentLength(CSimpleSocket& s, const char* lengthText, CString& body) {
  errno = 0;
  long long length = strtoll(lengthText, nullptr, 10);
  if (length < 1) return 1;
  if (errno == ERANGE || length > HTTPHelper::kMaxBodyBytes) return 0;
  CString received;
  if (!ReceiveExactly(s, static_cast<int>(length), received)) return 0;
  body = received;
  return 1;
}

// Until the device closes, errs, falls silent for the socket's time-out or
// the buffer is full.
int ReceiveUntilClose(CSimpleSocket& s, CString& body) {
  std::vector<char> buffer(kUnframedBufferBytes, '\0');
  int held = 0;
  while (held < HTTPHelper::kMaxUnframedBodyBytes) {
    int received = s.ReceiveChunk(buffer.data() + held, HTTPHelper::kMaxUnframedBodyBytes - held, 0);
    if (received <= 0) break;
    held += received;
  }
  body = buffer.data();
  return 1;
}

}  // namespace

int HTTPHelper::Get(CSimpleSocket& s, const CString& url, CString& header) {
  if (!IsSafeUrl(url)) return 0;
  CString request;
  request.Format(kPlainRequest, static_cast<const char*>(url));
  CString reply;
  if (!SendText(s, request) || !ReadHeader(s, kHeaderBytes, reply)) return 0;
  header = reply;
  return IsOk(header);
}

int HTTPHelper::GetAuthBasic(CSimpleSocket& s, const CString& url, const CString& user, const CString& password,
                             CString& header) {
  CString request, reply;
  if (!BuildBasicRequest(url, user, password, request)) return 0;
  if (!SendText(s, request) || !ReadHeader(s, kHeaderBytes, reply)) return 0;
  header = reply;
  return IsOk(header);
}

int HTTPHelper::GetAuthDigest(CSimpleSocket& s, const CString& url, const CString& challenge, const CString& user,
                              const CString& password, CString& header) {
  if (challenge.Find("401 Unauthorized") < 0) return 0;
  // The challenge's page is read and dropped so the next reply starts clean.
  std::vector<char> page(kChallengeBodyBytes + 1, '\0');
  s.ReceiveUntilDelimiter("</html>", page.data(), kChallengeBodyBytes - 1, 0);
  CString request, reply;
  if (!BuildDigestRequest(kDigestRequest, url, challenge, user, password, request)) return 0;
  if (!SendText(s, request) || !ReadHeader(s, kDigestReplyBytes, reply)) return 0;
  header = reply;
  return IsOk(header);
}

int HTTPHelper::GetAuth(CSimpleSocket& s, const CString& url, const CString& user, const CString& password,
                        CString& header) {
  CString basicReply;
  int result = GetAuthBasic(s, url, user, password, basicReply);
  if (result || basicReply.IsEmpty()) {
    header = basicReply;
    return result;
  }
  CString digestReply;
  result = GetAuthDigest(s, url, basicReply, user, password, digestReply);
  header = digestReply;
  return result;
}

int HTTPHelper::ReceiveData(CSimpleSocket& s, CString header, CString& body) {
  header.MakeLower();
  if (header.Find("200 ok") < 0) return 0;
  if (header.Find("transfer-encoding: chunked") >= 0) return ReceiveChunked(s, body);
  const char kLength[] = "content-length: ";
  int at = header.Find(kLength);
  if (at >= 0) return ReceiveContentLength(s, static_cast<const char*>(header) + at + strlen(kLength), body);
  return ReceiveUntilClose(s, body);
}

int HTTPHelper::GetAuthBasicEx(CSimpleSocket& s, const CString& url, const CString& user, const CString& password,
                               CString& header) {
  CString request, reply;
  if (!BuildBasicRequest(url, user, password, request) || !SendText(s, request)) return 0;
  if (ReadReplyOnce(s, reply) <= 0) return 0;
  header = reply;
  return IsOk(header);
}

int HTTPHelper::GetAuthDigestEx(CSimpleSocket& s, const CString& url, const CString& challenge, const CString& user,
                                const CString& password, CString& header) {
  CString request, reply;
  if (!BuildDigestRequest(kDigestRequestVariant, url, challenge, user, password, request)) return 0;
  if (!SendText(s, request) || ReadReplyOnce(s, reply) <= 0) return 0;
  header = reply;
  return IsOk(header);
}

unsigned HTTPHelper::HexStringToInt(const char* text) {
  unsigned value = 0;
  for (const char* p = text; p && *p; ++p) {
    unsigned digit;
    if (*p >= '0' && *p <= '9')
      digit = unsigned(*p - '0');
    else if (*p >= 'a' && *p <= 'f')
      digit = unsigned(*p - 'a' + 10);
    else if (*p >= 'A' && *p <= 'F')
      digit = unsigned(*p - 'A' + 10);
    else
      break;
    if (value > (UINT_MAX - digit) / 16) return UINT_MAX;
    value = value * 16 + digit;
  }
  return value;
}

CString HTTPHelper::DigestResponse(const CString& user, const CString& realm, const CString& password,
                                   const CString& nonce, const CString& uri, const CString& cnonce) {
  CString text;
  text.Format("%s:%s:%s", static_cast<const char*>(user), static_cast<const char*>(realm),
              static_cast<const char*>(password));
  CString ha1 = LowerHex(text);
  text.Format("GET:%s", static_cast<const char*>(uri));
  CString ha2 = LowerHex(text);
  text.Format("%s:%s:00000001:%s:auth:%s", static_cast<const char*>(ha1), static_cast<const char*>(nonce),
              static_cast<const char*>(cnonce), static_cast<const char*>(ha2));
  return LowerHex(text);
}
