#include "rtsp/Authenticator.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Answers with the client nonce of the published examples.
class FixedNonceAuthenticator : public Authenticator {
 public:
  FixedNonceAuthenticator(const char* user, const char* password, std::string cnonce)
      : Authenticator(user, password), m_cnonce(std::move(cnonce)) {}

 protected:
  std::string newClientNonce() override { return m_cnonce; }

 private:
  std::string m_cnonce;
};

std::string Field(const std::string& header, const std::string& name) {
  size_t at = header.find(" " + name + "=");
  if (at == std::string::npos) at = header.find("," + name + "=");
  if (at == std::string::npos) return "(absent)";
  at += name.size() + 2;
  bool quoted = header[at] == '"';
  size_t end = quoted ? header.find('"', at + 1) : header.find_first_of(",\r", at);
  return header.substr(quoted ? at + 1 : at, end - at - (quoted ? 1 : 0));
}

TEST(Authenticator, DigestAnswersMatchThePublishedExamples) {
  const struct Case {
    const char* challenge;
    const char* password;
    const char* cnonce;
    const char* response;
  } cases[] = {
      // RFC 2617 3.5
      {"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
       "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
       "Circle Of Life", "0a4f113b", "6629fae49393a05397450978507c4ef1"},
      // RFC 7616 3.9.1, MD5 and SHA-256
      {"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "8ca523f5e9506fed4657c9700eebdbec"},
      {"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
       "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
       "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.challenge);
    FixedNonceAuthenticator auth("Mufasa", c.password, c.cnonce);
    ASSERT_TRUE(auth.handleChallenges({c.challenge}));
    std::string header = auth.authorizationHeader("GET", "/dir/index.html");
    ASSERT_EQ(0u, header.rfind("Authorization: Digest ", 0)) << header;
    EXPECT_EQ(c.response, Field(header, "response")) << header;
    EXPECT_EQ("auth", Field(header, "qop"));
    EXPECT_EQ("00000001", Field(header, "nc"));
    EXPECT_EQ(c.cnonce, Field(header, "cnonce"));
    EXPECT_EQ("/dir/index.html", Field(header, "uri"));
    EXPECT_EQ("\r\n", header.substr(header.size() - 2));
    // Every further answer to the same nonce counts up.
    EXPECT_EQ("00000002", Field(auth.authorizationHeader("GET", "/dir/index.html"), "nc"));
  }
}

TEST(Authenticator, DigestWithoutQopAndBasic) {
  Authenticator digest("user", "secret");
  EXPECT_EQ("", digest.authorizationHeader("DESCRIBE", "rtsp://h/s"));  // nothing goes out unasked
  ASSERT_TRUE(digest.handleChallenges({"Digest realm=\"GStreamer RTSP Server\", nonce=\"0a483d8524f1f400\""}));
  std::string header = digest.authorizationHeader("DESCRIBE", "rtsp://127.0.0.1:8554/stream");
  // MD5(MD5("user:GStreamer RTSP Server:secret"):0a483d8524f1f400:MD5("DESCRIBE:rtsp://127.0.0.1:8554/stream"))
  EXPECT_EQ("0a483d8524f1f400", Field(header, "nonce"));
  EXPECT_EQ("(absent)", Field(header, "qop"));
  EXPECT_EQ(32u, Field(header, "response").size());
  EXPECT_STREQ("GStreamer RTSP Server", digest.realm());

  Authenticator basic("Aladdin", "open sesame");
  ASSERT_TRUE(basic.handleChallenges({"Basic realm=\"WallyWorld\""}));
  EXPECT_EQ("Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n", basic.authorizationHeader("DESCRIBE", "x"));
  EXPECT_EQ(nullptr, basic.nonce());
}

TEST(Authenticator, ResendsOnlyForANewChallengeOrAStaleNonce) {
  const char* digest = "Digest realm=\"cam\", nonce=\"n1\"";
  Authenticator auth("user", "wrong");
  EXPECT_TRUE(auth.handleChallenges({digest}));
  EXPECT_FALSE(auth.handleChallenges({digest}));  // refused credentials: no loop
  EXPECT_FALSE(auth.handleChallenges({"Digest realm=\"cam\", nonce=\"n2\""}));
  EXPECT_TRUE(auth.handleChallenges({"Digest realm=\"cam\", nonce=\"n3\", stale=TRUE"}));
  EXPECT_STREQ("n3", auth.nonce());
  EXPECT_FALSE(auth.handleChallenges({"Digest realm=\"cam\", nonce=\"n3\", stale=true"}));
  EXPECT_TRUE(auth.handleChallenges({"Digest realm=\"other\", nonce=\"n4\""}));
}

TEST(Authenticator, PrefersDigestAndRefusesWhatItCannotAnswer) {
  const struct Case {
    std::vector<std::string> challenges;
    bool resend;
    const char* scheme;  // start of the header after "Authorization: "
  } cases[] = {
      {{"Basic realm=\"cam\"", "Digest realm=\"cam\", nonce=\"n\""}, true, "Digest"},
      {{"Basic realm=\"cam\", Digest realm=\"cam\", nonce=\"n\", algorithm=MD5"}, true, "Digest"},
      {{"Digest realm=\"cam\", nonce=\"n\", algorithm=MD5, Digest realm=\"cam\", nonce=\"m\", algorithm=SHA-256"},
       true, "Digest"},
      {{"Digest realm=\"cam\", nonce=\"n\", qop=\"auth-int\""}, false, ""},
      {{"Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-512-256"}, false, ""},
      {{"Digest realm=\"cam\""}, false, ""},
      {{"Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-512-256", "Basic realm=\"cam\""}, true, "Basic"},
      // A -sess answer mixes in a client nonce, which only goes out with qop:
      // without qop the server could never check it.
      {{"Digest realm=\"cam\", nonce=\"n\", algorithm=MD5-sess"}, false, ""},
      {{"Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-256-sess", "Basic realm=\"cam\""}, true, "Basic"},
      {{"Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-256-sess, qop=\"auth\""}, true, "Digest"},
      {{"Negotiate abcdef==", "NTLM"}, false, ""},
      {{""}, false, ""},
      {{}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.challenges.empty() ? "" : c.challenges[0]);
    Authenticator auth("user", "secret");
    ASSERT_EQ(c.resend, auth.handleChallenges(c.challenges));
    if (c.resend) {
      EXPECT_EQ(0u, auth.authorizationHeader("DESCRIBE", "u").rfind(std::string("Authorization: ") + c.scheme, 0));
    }
  }
  // The strongest Digest offered wins.
  Authenticator auth("user", "secret");
  ASSERT_TRUE(auth.handleChallenges({cases[2].challenges[0]}));
  EXPECT_EQ("SHA-256", Field(auth.authorizationHeader("DESCRIBE", "u"), "algorithm"));
}

TEST(Authenticator, NoCredentialsOrHeaderBreakingOnesSendNothing) {
  const char* challenge = "Digest realm=\"cam\", nonce=\"n\"";
  Authenticator none;
  EXPECT_FALSE(none.handleChallenges({challenge}));
  Authenticator injected("user\r\nX-Evil: 1", "secret");
  EXPECT_FALSE(injected.handleChallenges({challenge}));
  injected.setRealmAndNonce("cam", "n");
  EXPECT_EQ("", injected.authorizationHeader("DESCRIBE", "u"));
  // Quotes in a user name stay inside its quoted string.
  Authenticator quoted("a\"b", "secret");
  ASSERT_TRUE(quoted.handleChallenges({challenge}));
  EXPECT_NE(std::string::npos, quoted.authorizationHeader("DESCRIBE", "u").find("username=\"a\\\"b\""));
}

TEST(AuthChallengeParse, ParametersQuotedAndPlain) {
  std::vector<AuthChallenge> c = ParseAuthChallenges(
      "Digest realm=\"a \\\"quoted\\\" realm\", nonce=abc, STALE=false,Basic realm=x");
  ASSERT_EQ(2u, c.size());
  EXPECT_EQ("Digest", c[0].scheme);
  EXPECT_EQ("a \"quoted\" realm", c[0].Param("realm"));
  EXPECT_EQ("abc", c[0].Param("nonce"));
  EXPECT_EQ("false", c[0].Param("stale"));
  EXPECT_EQ("Basic", c[1].scheme);
  EXPECT_EQ("x", c[1].Param("realm"));
  // An unterminated quote ends at the end of the text.
  c = ParseAuthChallenges("Digest realm=\"open");
  ASSERT_EQ(1u, c.size());
  EXPECT_EQ("open", c[0].Param("realm"));
}

}  // namespace
