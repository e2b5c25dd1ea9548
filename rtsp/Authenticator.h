// Credentials of an RTSP client and what the server's challenges taught it:
// Basic (RFC 2617) and Digest (RFC 2617/7616, MD5 and SHA-256, qop "auth").
// A resend with credentials is worth it only for a challenge the client has
// not answered yet (a new realm) or a stale nonce, so wrong credentials give
// one 401, not an endless exchange.
#pragma once

#include <string>
#include <vector>

class Authenticator {
 public:
  Authenticator();
  Authenticator(char const* username, char const* password);

  // Forgets credentials and everything learned from the server.
  void reset();
  void setUsernameAndPassword(char const* username, char const* password);
  // A Digest (MD5) challenge given directly, as if a server had sent it.
  void setRealmAndNonce(char const* realm, char const* nonce);

  char const* username() const { return m_username.c_str(); }
  char const* password() const { return m_password.c_str(); }
  // NULL until a server's challenge was taken.
  char const* realm() const { return m_scheme == Scheme::None ? nullptr : m_realm.c_str(); }
  char const* nonce() const { return m_scheme == Scheme::Digest ? m_nonce.c_str() : nullptr; }
  bool usesDigest() const { return m_scheme == Scheme::Digest; }

  // Takes the "WWW-Authenticate:" values of a 401. Digest is chosen whenever
  // the server offers a form of it that we support. True when the request
  // should be sent again with credentials.
  bool handleChallenges(const std::vector<std::string>& challenges);

  // The "Authorization: ...\r\n" line for a request, or "" while no challenge
  // was taken (credentials never go out unasked) or none can be formed.
  std::string authorizationHeader(char const* method, char const* url);

  virtual ~Authenticator() = default;

 protected:
  // A fresh client nonce for each Digest answer with qop or a -sess algorithm.
  virtual std::string newClientNonce();

 private:
  enum class Scheme { None, Basic, Digest };
  bool CanSend() const;

  std::string m_username, m_password;
  Scheme m_scheme = Scheme::None;
  std::string m_realm, m_nonce, m_opaque;
  std::string m_algorithm;   // "MD5", "MD5-sess", "SHA-256", "SHA-256-sess"; "" sends none
  bool m_qopAuth = false;
  unsigned m_nonceCount = 0;
};

// One challenge of a "WWW-Authenticate:" value (RFC 7235): its scheme and
// parameters (names lower-cased, quoted values unescaped).
struct AuthChallenge {
  std::string scheme;
  std::vector<std::pair<std::string, std::string>> params;
  std::string Param(const char* name) const;
  bool HasParam(const char* name) const;
};
std::vector<AuthChallenge> ParseAuthChallenges(const std::string& value);
