/*
 * Computes Base64 and lower-case hex digests with OpenSSL's EVP functions, so a test peer can
 * build or check Basic and Digest credentials without the library's own encoders. Md5Hex and
 * Sha256Hex share one helper that hashes the text and prints each byte as two hex digits.
 */
#include "support/HttpAuthText.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace quorl_test {

std::string Base64(const std::string& text) {
  // EVP_EncodeBlock writes 4 characters for each 3-byte group, the last group padded, and then a
  // terminating NUL: for 5 bytes that is 4*((5+2)/3)+1 = 9.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                               reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // Drops the NUL, since the returned length counts only the encoded characters.
  out.resize(static_cast<size_t>(length));
  return out;
}

namespace {
std::string DigestHex(const EVP_MD* md, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // A failed digest aborts the run rather than returning a wrong text.
  if (EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr) != 1) abort();
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < length; ++i) {
    // A buffer of three holds the two hex digits and their NUL.
    snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}
}  // namespace

std::string Md5Hex(const std::string& text) { return DigestHex(EVP_md5(), text); }
std::string Sha256Hex(const std::string& text) { return DigestHex(EVP_sha256(), text); }

}  // namespace quorl_test
