/*
 * Checks QuorlEncryption and QuorlDecryption: whole 16-byte blocks are AES under the given key,
 * each block on its own with no chaining, and a tail shorter than a block is mapped byte by byte
 * through the static _encrypt_dictionary, undone by _decrypt_dictionary. The in-place and the
 * source-to-destination ProcessString give the same bytes. A refused key leaves the object
 * unkeyed, logs an ignored assert, and makes ProcessString write zeros.
 */
#include "Common/AesBlock.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "support/TestSupport.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// FIPS-197 appendix C.1 (AES-128).
const Bytes kKey = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
const Bytes kPlainBlock = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const Bytes kCipherBlock = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                            0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};

// i * 37 + 11 wraps modulo 256, so neighbouring bytes differ.
Bytes Pattern(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  return bytes;
}

TEST(AesBlockTest, WholeBlockIsPlainAesInBothCallForms) {
  QuorlEncryption encryption(kKey.data(), kKey.size());
  Bytes inPlace = kPlainBlock;
  encryption.ProcessString(inPlace.data(), inPlace.size());
  EXPECT_EQ(kCipherBlock, inPlace);

  Bytes output(16);
  encryption.ProcessString(output.data(), kPlainBlock.data(), kPlainBlock.size());
  EXPECT_EQ(kCipherBlock, output);

  QuorlDecryption decryption(kKey.data(), kKey.size());
  decryption.ProcessString(output.data(), output.size());
  EXPECT_EQ(kPlainBlock, output);
}

TEST(AesBlockTest, ShortDataUsesOnlyTheTable) {
  QuorlEncryption encryption(kKey.data(), kKey.size());
  // Under 16 bytes no AES block is formed, so each byte follows the table alone.
  for (size_t n : {1u, 5u, 15u}) {
    const Bytes plain = Pattern(n);
    Bytes data = plain;
    encryption.ProcessString(data.data(), data.size());
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(QuorlEncryption::_encrypt_dictionary[plain[i]], data[i]) << n << "/" << i;
  }
}

TEST(AesBlockTest, LongDataIsIndependentBlocksThenTableBytes) {
  // 37 bytes: two whole blocks at 0 and 16 and a 5-byte tail at 32 to 36.
  const Bytes plain = Pattern(37);
  QuorlEncryption encryption(kKey.data(), kKey.size());
  Bytes cipher(37);
  encryption.ProcessString(cipher.data(), plain.data(), plain.size());

  for (size_t block : {0u, 16u}) {  // no chaining: each block alone gives the same bytes
    Bytes alone(plain.begin() + block, plain.begin() + block + 16);
    encryption.ProcessString(alone.data(), alone.size());
    EXPECT_EQ(alone, Bytes(cipher.begin() + block, cipher.begin() + block + 16)) << block;
  }
  for (size_t i = 32; i < 37; ++i) EXPECT_EQ(QuorlEncryption::_encrypt_dictionary[plain[i]], cipher[i]) << i;

  QuorlDecryption decryption(kKey.data(), kKey.size());
  // Decryption reverses both the blocks and the table-mapped tail in place.
  decryption.ProcessString(cipher.data(), cipher.size());
  EXPECT_EQ(plain, cipher);
}

TEST(AesBlockTest, DictionariesArePermutationAndInverse) {
  std::set<int> values;
  for (int b = 0; b < 256; ++b) {
    values.insert(QuorlEncryption::_encrypt_dictionary[b]);
    // Each encrypted byte decrypts back to itself, and 256 distinct values show the table is a
    // permutation.
    EXPECT_EQ(b, QuorlDecryption::_decrypt_dictionary[QuorlEncryption::_encrypt_dictionary[b]]);
  }
  EXPECT_EQ(256u, values.size());
}

TEST(AesBlockTest, RefusedKeyDoesNotThrowAndLetsNothingThrough) {
  const Bytes longKey(40, 0x5a);
  struct Case {
    const unsigned char* key;
    unsigned long length;
  } cases[] = {{longKey.data(), 0}, {longKey.data(), 15}, {longKey.data(), 17}, {longKey.data(), 40}, {nullptr, 16}};
  for (const Case& c : cases) {
    quorl_test::StdoutCapture out;
    QuorlEncryption encryption(c.key, c.length);
    EXPECT_FALSE(encryption.IsKeyed()) << c.length;
    Bytes data = Pattern(20);
    encryption.ProcessString(data.data(), data.size());
    // The unkeyed object writes 20 zeros over the data instead of leaving it as it was.
    EXPECT_EQ(Bytes(20, 0), data) << c.length;
    EXPECT_NE(std::string::npos, out.Finish().find("QUORL Ignored Assert"));
  }
}

TEST(AesBlockTest, LongerAesKeysAreAccepted) {
  const Bytes key(32, 0x42);
  for (unsigned long length : {16ul, 24ul, 32ul}) {
    QuorlEncryption encryption(key.data(), length);
    QuorlDecryption decryption(key.data(), length);
    EXPECT_TRUE(encryption.IsKeyed() && decryption.IsKeyed()) << length;
    Bytes data = Pattern(50);
    encryption.ProcessString(data.data(), data.size());
    // For each key length the output differs from the input, and decryption restores it.
    EXPECT_NE(Pattern(50), data);
    decryption.ProcessString(data.data(), data.size());
    EXPECT_EQ(Pattern(50), data) << length;
  }
}

}  // namespace
