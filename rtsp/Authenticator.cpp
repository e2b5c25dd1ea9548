#include "rtsp/Authenticator.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include <cctype>
#include <cstdio>

#include "Common/Base64.h"

namespace {

bool IsTokenChar(char c) {
  return c > 32 && c < 127 && c != ',' && c != '=' && c != '"' && c != ';';
}

void SkipSpace(const std::string& s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

std::string ReadToken(const std::string& s, size_t& i) {
  size_t start = i;
  while (i < s.size() && IsTokenChar(s[i])) ++i;
  return s.substr(start, i - start);
}

std::string ReadValue(const std::string& s, size_t& i) {
  if (i >= s.size() || s[i] != '"') return ReadToken(s, i);
  std::string value;
  for (++i; i < s.size() && s[i] != '"'; ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    value += s[i];
  }
  if (i < s.size()) ++i;  // closing quote
  return value;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string Hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string HashHex(const std::string& algorithm, const std::string& text) {
  const EVP_MD* md = strncasecmp(algorithm.c_str(), "SHA-256", 7) == 0 ? EVP_sha256() : EVP_md5();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr) != 1) return std::string();
  return Hex(digest, length);
}

// A quoted-string of RFC 7230: quotes and backslashes escaped.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool SupportedAlgorithm(const std::string& algorithm) {
  return algorithm.empty() || EqualsNoCase(algorithm, "MD5") || EqualsNoCase(algorithm, "MD5-sess") ||
         EqualsNoCase(algorithm, "SHA-256") || EqualsNoCase(algorithm, "SHA-256-sess");
}

// A -sess algorithm mixes a client nonce into the answer.
bool IsSessionAlgorithm(const std::string& algorithm) {
  return algorithm.size() > 5 && EqualsNoCase(algorithm.substr(algorithm.size() - 5), "-sess");
}

// qop absent (RFC 2069 form) or offering "auth".
bool SupportedQop(const AuthChallenge& challenge, bool& useAuth) {
  useAuth = false;
  if (!challenge.HasParam("qop")) return true;
  std::string qop = challenge.Param("qop");
  size_t start = 0;
  while (start <= qop.size()) {
    size_t end = qop.find(',', start);
    if (end == std::string::npos) end = qop.size();
    std::string option = qop.substr(start, end - start);
    option.erase(0, option.find_first_not_of(" \t"));
    option.erase(option.find_last_not_of(" \t") + 1);
    if (EqualsNoCase(option, "auth")) useAuth = true;
    start = end + 1;
  }
  return useAuth;
}

// The strongest challenge we can answer: Digest SHA-256, Digest MD5, Basic.
const AuthChallenge* ChooseChallenge(const std::vector<AuthChallenge>& challenges) {
  const AuthChallenge* best = nullptr;
  int bestRank = 0;
  for (const AuthChallenge& c : challenges) {
    int rank = 0;
    bool qopAuth = false;
    // The client nonce of a -sess answer goes out only with qop: without it
    // the server could never check the answer.
    if (EqualsNoCase(c.scheme, "Digest") && c.HasParam("nonce") && SupportedAlgorithm(c.Param("algorithm")) &&
        SupportedQop(c, qopAuth) && (qopAuth || !IsSessionAlgorithm(c.Param("algorithm"))))
      rank = strncasecmp(c.Param("algorithm").c_str(), "SHA-256", 7) == 0 ? 3 : 2;
    else if (EqualsNoCase(c.scheme, "Basic"))
      rank = 1;
    if (rank > bestRank) {
      best = &c;
      bestRank = rank;
    }
  }
  return best;
}

}  // namespace

std::string AuthChallenge::Param(const char* name) const {
  for (const auto& p : params)
    if (p.first == name) return p.second;
  return std::string();
}

bool AuthChallenge::HasParam(const char* name) const {
  for (const auto& p : params)
    if (p.first == name) return true;
  return false;
}

std::vector<AuthChallenge> ParseAuthChallenges(const std::string& value) {
  std::vector<AuthChallenge> challenges;
  size_t i = 0;
  while (i < value.size()) {
    SkipSpace(value, i);
    if (i < value.size() && value[i] == ',') {
      ++i;
      continue;
    }
    std::string token = ReadToken(value, i);
    if (token.empty()) {
      ++i;  // a stray character: step over it
      continue;
    }
    SkipSpace(value, i);
    if (i < value.size() && value[i] == '=') {
      ++i;
      SkipSpace(value, i);
      std::string paramValue = ReadValue(value, i);
      // A parameter before any scheme belongs to nothing.
      if (!challenges.empty()) challenges.back().params.emplace_back(Lower(token), paramValue);
      continue;
    }
    challenges.push_back(AuthChallenge{token, {}});
  }
  return challenges;
}

Authenticator::Authenticator() = default;

Authenticator::Authenticator(char const* username, char const* password) {
  setUsernameAndPassword(username, password);
}

void Authenticator::reset() { *this = Authenticator(); }

void Authenticator::setUsernameAndPassword(char const* username, char const* password) {
  m_username = username ? username : "";
  m_password = password ? password : "";
}

void Authenticator::setRealmAndNonce(char const* realm, char const* nonce) {
  m_scheme = realm ? Scheme::Digest : Scheme::None;
  m_realm = realm ? realm : "";
  m_nonce = nonce ? nonce : "";
  m_opaque.clear();
  m_algorithm.clear();
  m_qopAuth = false;
  m_nonceCount = 0;
}

std::string Authenticator::newClientNonce() {
  unsigned char random[12];
  return RAND_bytes(random, sizeof random) == 1 ? Hex(random, sizeof random) : std::string();
}

bool Authenticator::CanSend() const {
  // A line break in a user name would end the header and start another one.
  return !m_username.empty() && !HasLineBreak(m_username) && !HasLineBreak(m_password);
}

bool Authenticator::handleChallenges(const std::vector<std::string>& values) {
  if (!CanSend()) return false;
  std::vector<AuthChallenge> challenges;
  for (const std::string& value : values) {
    std::vector<AuthChallenge> more = ParseAuthChallenges(value);
    challenges.insert(challenges.end(), more.begin(), more.end());
  }
  const AuthChallenge* chosen = ChooseChallenge(challenges);
  if (!chosen) return false;
  Scheme scheme = EqualsNoCase(chosen->scheme, "Digest") ? Scheme::Digest : Scheme::Basic;
  std::string realm = chosen->Param("realm");
  bool answeredBefore = scheme == m_scheme && realm == m_realm;
  if (answeredBefore) {
    // The same challenge again means the credentials were refused, unless
    // the server only let our nonce expire.
    bool stale = scheme == Scheme::Digest && EqualsNoCase(chosen->Param("stale"), "true") &&
                 chosen->Param("nonce") != m_nonce;
    if (!stale) return false;
  }
  m_scheme = scheme;
  m_realm = realm;
  m_nonce = chosen->Param("nonce");
  m_opaque = chosen->Param("opaque");
  m_algorithm = chosen->Param("algorithm");
  SupportedQop(*chosen, m_qopAuth);
  m_nonceCount = 0;
  return true;
}

std::string Authenticator::authorizationHeader(char const* method, char const* url) {
  if (m_scheme == Scheme::None || !CanSend()) return std::string();
  if (m_scheme == Scheme::Basic) {
    CBase64 base64;
    base64.Encode((m_username + ":" + m_password).c_str());
    return std::string("Authorization: Basic ") + reinterpret_cast<const char*>(base64.EncodedMessage()) + "\r\n";
  }
  std::string algorithm = m_algorithm.empty() ? "MD5" : m_algorithm;
  std::string uri = url ? url : "";
  std::string ha1 = HashHex(algorithm, m_username + ":" + m_realm + ":" + m_password);
  std::string cnonce;
  if (m_qopAuth) {
    cnonce = newClientNonce();
    if (cnonce.empty()) return std::string();
  }
  if (IsSessionAlgorithm(algorithm)) ha1 = HashHex(algorithm, ha1 + ":" + m_nonce + ":" + cnonce);
  std::string ha2 = HashHex(algorithm, std::string(method ? method : "") + ":" + uri);
  std::string response;
  char nc[9] = "";
  if (m_qopAuth) {
    snprintf(nc, sizeof nc, "%08x", ++m_nonceCount);
    response = HashHex(algorithm, ha1 + ":" + m_nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
  } else {
    response = HashHex(algorithm, ha1 + ":" + m_nonce + ":" + ha2);
  }
  std::string line = "Authorization: Digest username=" + Quote(m_username) + ", realm=" + Quote(m_realm) +
                     ", nonce=" + Quote(m_nonce) + ", uri=" + Quote(uri) + ", response=\"" + response + "\"";
  if (!m_algorithm.empty()) line += ", algorithm=" + m_algorithm;
  if (!m_opaque.empty()) line += ", opaque=" + Quote(m_opaque);
  if (m_qopAuth) line += std::string(", qop=auth, nc=") + nc + ", cnonce=\"" + cnonce + "\"";
  return line + "\r\n";
}
