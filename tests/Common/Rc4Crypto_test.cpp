#include "Common/Rc4Crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const std::string& bytes) {
  std::string hex;
  char pair[3];
  for (unsigned char ch : bytes) {
    snprintf(pair, sizeof pair, "%02X", ch);
    hex += pair;
  }
  return hex;
}

struct Rc4Case {
  const char* key;
  std::string plain;
  std::string cipher;
};

// The well-known RC4 test vectors; none has a byte equal to its stream byte.
const Rc4Case kVectors[] = {
    {"Key", "Plaintext", "\xBB\xF3\x16\xE8\xD9\x40\xAF\x0A\xD3"},
    {"Wiki", "pedia", "\x10\x21\xBF\x04\x20"},
    {"Secret", "Attack at dawn", "\x45\xA0\x1F\x64\x5F\xC3\x5B\x38\x35\x52\x54\x4B\x9B\xF5"},
};

class Rc4Vectors : public testing::TestWithParam<Rc4Case> {};

TEST_P(Rc4Vectors, EncryptsAndDecryptsWithTheStandardKeyStream) {
  const Rc4Case& c = GetParam();
  EXPECT_EQ(std::string(RC4Crypto(Hex(c.plain).c_str(), c.key)), c.cipher);
  EXPECT_EQ(std::string(RC4Crypto(Hex(c.cipher).c_str(), c.key)), c.plain);
}

INSTANTIATE_TEST_SUITE_P(Known, Rc4Vectors, testing::ValuesIn(kVectors));

TEST(Rc4Crypto, ByteEqualToItsStreamBytePassesUnchanged) {
  // The first stream byte of key "Key" is 'P' ^ 0xBB = 0xEB.
  EXPECT_EQ(std::string(RC4Crypto("EB", "Key")), "\xEB");
}

TEST(Rc4Crypto, DegenerateInputsGiveAnEmptyResult) {
  EXPECT_STREQ(RC4Crypto("A", "Key"), "");
  EXPECT_STREQ(RC4Crypto("", "Key"), "");
  EXPECT_STREQ(RC4Crypto("414243", ""), "");
}

}  // namespace
