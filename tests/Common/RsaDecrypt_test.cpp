#include "Common/RsaDecrypt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A fresh RSA key: its PEM text and the encryption of plain under it.
struct KeyPair {
  KeyPair(unsigned bits = 1024) : key(EVP_RSA_gen(bits)) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    pem.assign(data, data + length);
    BIO_free(bio);
  }
  ~KeyPair() { EVP_PKEY_free(key); }
  Bytes Encrypt(const std::string& plain) const {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_encrypt_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    size_t length = 0;
    EVP_PKEY_encrypt(context, nullptr, &length, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    Bytes out(length);
    EVP_PKEY_encrypt(context, out.data(), &length, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
    EVP_PKEY_CTX_free(context);
    out.resize(length);
    return out;
  }
  EVP_PKEY* key;
  Bytes pem;
};

struct DecodeCase {
  const char* text;
  const char* bytes;
};

class Base64DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTest, DropsPaddingAndRefusesOtherText) {
  Bytes decoded = openssl_evp_decode(GetParam().text);
  EXPECT_EQ(std::string(GetParam().bytes), std::string(decoded.begin(), decoded.end()));
}

INSTANTIATE_TEST_SUITE_P(Texts, Base64DecodeTest,
                         testing::Values(DecodeCase{"QUJD", "ABC"}, DecodeCase{"QUI=", "AB"}, DecodeCase{"QQ==", "A"},
                                         DecodeCase{"", ""}, DecodeCase{"QUJ", ""}, DecodeCase{"QU*D", ""},
                                         DecodeCase{"QUJDQQ", ""}));

TEST(Decrypt, RecoversThePlainTextWithTheRightKey) {
  KeyPair pair;
  std::string text;
  ASSERT_TRUE(Decrypt(pair.pem, pair.Encrypt("sa:secret"), text));
  EXPECT_EQ("sa:secret", text);
}

TEST(Decrypt, WrongKeyOrDamagedCiphertextIsAFailure) {
  KeyPair pair, other;
  Bytes ciphertext = pair.Encrypt("sa:secret");
  std::string text = "untouched";
  EXPECT_FALSE(Decrypt(other.pem, ciphertext, text));
  ciphertext[ciphertext.size() / 2] ^= 0x5a;
  EXPECT_FALSE(Decrypt(pair.pem, ciphertext, text));
  EXPECT_FALSE(Decrypt(pair.pem, Bytes(3, 1), text));
  EXPECT_EQ("untouched", text);
}

TEST(Decrypt, TextThatIsNoRsaPrivateKeyIsAFailure) {
  KeyPair pair;
  std::string text = "untouched";
  Bytes ciphertext = pair.Encrypt("x");
  EXPECT_FALSE(Decrypt(ToBytes("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"), ciphertext, text));
  EXPECT_FALSE(Decrypt(Bytes(), ciphertext, text));
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, ec, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  EXPECT_FALSE(Decrypt(Bytes(data, data + length), ciphertext, text));
  BIO_free(bio);
  EVP_PKEY_free(ec);
  EXPECT_EQ("untouched", text);
}

TEST(Decrypt, EncryptedKeyIsRefusedWithoutAskingForAPassPhrase) {
  KeyPair pair;
  BIO* bio = BIO_new(BIO_s_mem());
  const char* phrase = "phrase";
  PEM_write_bio_PrivateKey(bio, pair.key, EVP_aes_128_cbc(), nullptr, 0, nullptr, const_cast<char*>(phrase));
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string text;
  EXPECT_FALSE(Decrypt(Bytes(data, data + length), pair.Encrypt("x"), text));
  BIO_free(bio);
}

}  // namespace
