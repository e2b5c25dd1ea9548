/*
 * Checks CCrypto's RC4 encryption against cipher texts computed outside the library, then every
 * stored form that Decrypt accepts. Encrypt prefixes the cipher with a seven-character tag naming
 * its form, hex or Base64, chosen by the third argument. Decrypt reads that tag to pick how the
 * body is decoded before RC4 runs with the pass phrase. Further tests pin the hex helpers, empty
 * and odd input, round trips over long and binary text, and that no secret reaches the captured
 * console output.
 */
#include "Common/Crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace {

// The expected cipher texts were computed independently with the openssl
// command, RC4 keyed with the MD5 digest of the pass phrase:
//   K=$(printf %s 'NEP-WARDO' | openssl md5 -binary | xxd -p)
//   printf %s 'secret' | openssl enc -rc4 -provider legacy -provider default -K $K -nosalt
struct Rc4Vector {
  const char* plain;
  const char* passPhrase;
  const char* hex;
  const char* base64;
};

const Rc4Vector kRc4Vectors[] = {
    {"secret", "NEP-WARDO", "118F4947325B", "EY9JRzJb"},
    {"7%hwr83pjx", "NEP-WARDO", "55CF42422517889F890D", "Vc9CQiUXiJ+JDQ=="},
    {"A", "NEP-WARDO", "23", "Iw=="},
    {"secret", "other phrase", "C6D649CE9E1E", "xtZJzp4e"},
};

// Pairs digits from the left; a trailing odd digit is dropped, since i + 1 must stay inside the
// text.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Takes the length from the CString, so zero bytes inside cipher text survive the conversion; Cs
// does the same in the other direction.
std::string Str(const CString& s) { return std::string(s, s.GetLength()); }
CString Cs(const std::string& s) { return CString(s.data(), static_cast<int>(s.size())); }

TEST(CryptoTest, EncryptMatchesIndependentRc4InBothForms) {
  for (const Rc4Vector& v : kRc4Vectors) {
    CCrypto crypto;
    // Each vector's hex and Base64 strings are the same RC4 bytes in two encodings, each after the
    // tag that names its form.
    EXPECT_EQ(std::string("DRXHEX4") + v.hex, Str(crypto.Encrypt(v.plain, v.passPhrase, 0))) << v.plain;
    EXPECT_EQ(std::string("DRXB640") + v.base64, Str(crypto.Encrypt(v.plain, v.passPhrase, 1))) << v.plain;
  }
}

TEST(CryptoTest, SystemPassPhraseIsTheStoredOne) {
  // Pins the built-in pass phrase to the literal the vectors use, so the first vector also holds
  // for ENCRYPT_HASH.
  EXPECT_STREQ("NEP-WARDO", CCrypto::ENCRYPT_HASH);
  EXPECT_EQ(std::string("DRNFBB5603B9510180H"), Str(CCrypto().Encrypt("secret", CCrypto::ENCRYPT_HASH, 0)));
}

struct DecryptCase {
  const char* what;
  std::string text;
  const char* passPhrase;
  std::string plain;
};

TEST(CryptoTest, DecryptReadsEveryForm) {
  // The raw RC4 bytes of "secret" under the system pass phrase, for the cases that carry no hex
  // encoding.
  const std::string secretCipher = FromHex("118F4947325B");
  // Untagged text is taken as raw cipher. Longer untagged text loses its first seven characters as
  // if they were a tag, so "garbage" vanishes. Bare tags and empty text give an empty result.
  const DecryptCase cases[] = {
      {"hexadecimal", "DRNFBB5603B9510180H", "NEP-WARDO", "secret"},
      {"legacy hexadecimal", "DRX-HEX118F4947325B", "NEP-WARDO", "secret"},
      {"Base64", "DRXB640EY9JRzJb", "NEP-WARDO", "secret"},
      {"legacy raw bytes", "DRXTECH" + secretCipher, "NEP-WARDO", "secret"},
      {"other pass phrase", "DRXPBF7K3A847ZK1F5A", "other phrase", "secret"},
      {"plain hexadecimal, no RC4", "DRXHEXT68656C6C6F", "NEP-WARDO", "hello"},
      {"untagged short text is raw cipher", secretCipher, "NEP-WARDO", "secret"},
      {"untagged long text loses 7 characters", "garbage" + secretCipher, "NEP-WARDO", "secret"},
      {"bare hexadecimal tag", "DRXHEX4", "NEP-WARDO", ""},
      {"bare Base64 tag", "DRXB640", "NEP-WARDO", ""},
      {"bare plain tag", "DRXHEXT", "NEP-WARDO", ""},
      {"empty text", "", "NEP-WARDO", ""},
      // Lower-case digits count as 0: 8f -> 0x80 and 5b -> 0x50.
      {"lower-case digits", "DRXHEX4118f4947325b", "NEP-WARDO", "sjcre\x7F"},
      // An undecodable body (one digit) is decrypted as raw bytes.
      {"odd single digit", "DRXHEX4A", "NEP-WARDO", "#"},
      // A plain text that decodes to nothing falls back to RC4 over "00".
      {"plain tag decoding to zero", "DRXHEXT00", "NEP-WARDO", "R\xDA"},
      // "ab\0cd" encrypted: the result ends at the zero byte.
      {"zero byte cuts the text", "DRXHEX403882A5633", "NEP-WARDO", "ab"},
  };
  for (const DecryptCase& c : cases) EXPECT_EQ(c.plain, Str(CCrypto().Decrypt(Cs(c.text), c.passPhrase))) << c.what;
}

TEST(CryptoTest, EmptyTextGivesTheBareTag) {
  // An empty plain text yields only the tag, with no body.
  EXPECT_EQ("DRXHEX4", Str(CCrypto().Encrypt("", "NEP-WARDO", 0)));
  EXPECT_EQ("DRXB640", Str(CCrypto().Encrypt("", "NEP-WARDO", 1)));
}

TEST(CryptoTest, RoundTripsInBothForms) {
  std::string allBytes;
  // Only bytes 1 to 255 are used, because a zero byte ends the decrypted result, as the zero-byte
  // case above shows.
  for (int b = 1; b < 256; ++b) allBytes += static_cast<char>(b);
  const std::string texts[] = {"x", "password with spaces", std::string(3000, 'q'), allBytes};
  for (const std::string& text : texts) {
    for (int base64 : {0, 1}) {
      CCrypto crypto;
      CString cipher = crypto.Encrypt(Cs(text), "pass", base64);
      EXPECT_EQ(text, Str(crypto.Decrypt(cipher, "pass"))) << text.size() << " bytes, base64 " << base64;
      // A wrong pass phrase must not decrypt to the same text.
      EXPECT_NE(text, Str(crypto.Decrypt(cipher, "wrong")));
    }
  }
}

TEST(CryptoTest, Data2HexWritesTagAndUpperCaseDigits) {
  unsigned char data[] = {0x00, 0xAB, 0x0F, 0xF0};
  CCrypto crypto;
  // The third argument picks the tag: 1 gives DRXHEXT, plain hex with no RC4, and 0 gives DRXHEX4.
  // Digits are upper case.
  EXPECT_EQ("DRXHEXT00AB0FF0", Str(crypto.Data2Hex(data, 4, 1)));
  EXPECT_EQ("DRXHEX400AB0FF0", Str(crypto.Data2Hex(data, 4, 0)));
  EXPECT_EQ("DRXHEX4", Str(crypto.Data2Hex(data, 0, 0)));
  // A negative length writes no digits, like zero.
  EXPECT_EQ("DRXHEXT", Str(crypto.Data2Hex(data, -3, 1)));
}

TEST(CryptoTest, Hex2DataAddsToTheOutput) {
  unsigned char out[3] = {1, 1, 1};
  // "10FEA" decodes two whole pairs, and the lone A is not counted. Each pair is added into the
  // output: 1 + 0x10 = 0x11 and 1 + 0xFE = 0xFF, while out[2] keeps its 1.
  EXPECT_EQ(2, CCrypto().Hex2Data("10FEA", out));
  EXPECT_EQ(0x11, out[0]);
  EXPECT_EQ(0xFF, out[1]);
  EXPECT_EQ(1, out[2]);
}

TEST(CryptoTest, NeverWritesSecretsToTheLog) {
  const std::string secret = quorl_test::UniqueToken("secret");
  const std::string phrase = quorl_test::UniqueToken("phrase");
  quorl_test::StdoutCapture out;
  CCrypto crypto;
  // Both encodings go through Encrypt and Decrypt with the unique secret and phrase. The next call
  // hands the secret to Decrypt as a plain-hex body.
  for (int base64 : {0, 1}) crypto.Decrypt(crypto.Encrypt(secret.c_str(), phrase.c_str(), base64), phrase.c_str());
  crypto.Decrypt(("DRXHEXT" + secret).c_str(), phrase.c_str());
  crypto.Data2Hex(nullptr, 5, 0);  // logged as a failed precondition
  const std::string console = out.Finish();
  // Finding the assert text shows the capture sees the library's output, so the two absence checks
  // below are meaningful.
  EXPECT_NE(std::string::npos, console.find("QUORL Ignored Assert"));
  EXPECT_EQ(std::string::npos, console.find(secret));
  EXPECT_EQ(std::string::npos, console.find(phrase));
}

}  // namespace
