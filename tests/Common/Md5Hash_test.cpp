#include "Common/Md5Hash.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <string>

namespace {

struct DigestCase {
  std::string text;
  const char* md5;  // lower case, as md5sum prints it
};

std::string Upper(std::string hex) {
  std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
  return hex;
}

// RFC 1321's suite, then lengths around the 56- and 64-byte padding edges
// (reference digests from md5sum).
const DigestCase kDigests[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
};

// The standard digest text of four state words, as md5sum prints it.
std::string HexOf(const DWORD words[4]) {
  BYTE bytes[16];
  MD5_Encode(words, bytes);
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
  return hex;
}

class Md5Digest : public testing::TestWithParam<DigestCase> {};

TEST_P(Md5Digest, HexFormsAreTheUpperCaseDigest) {
  const DigestCase& c = GetParam();
  EXPECT_STREQ(HashPassword(c.text.c_str()), Upper(c.md5).c_str());
  EXPECT_STREQ(HashHTTP(c.text.c_str()), HashPassword(c.text.c_str()));
}

TEST_P(Md5Digest, WordsEncodeToTheStandardBytes) {
  const DigestCase& c = GetParam();
  DWORD words[4];
  HashBuffer(reinterpret_cast<const BYTE*>(c.text.data()), static_cast<DWORD>(c.text.size()), words);
  EXPECT_EQ(HexOf(words), c.md5);
  // The first word is the first four digest bytes read least significant first.
  EXPECT_EQ(words[0], __builtin_bswap32(static_cast<DWORD>(std::stoul(std::string(c.md5, 8), nullptr, 16))));
}

INSTANTIATE_TEST_SUITE_P(Rfc1321AndPadding, Md5Digest, testing::ValuesIn(kDigests));

TEST(Md5Hash, HashNumberHashesTheLow32BitsAsSignedDecimal) {
  // md5("-1") = 6bb61e3b..., md5("0") = cfcd2084...
  EXPECT_EQ(HashNumber(-1), 0x3b1eb66bu);
  EXPECT_EQ(HashNumber(4294967296L), 0x8420cdcfu);
  EXPECT_EQ(HashNumber(0), 0x8420cdcfu);
}

TEST(Md5Hash, InputOfMoreThan2To32BitsHashesWithoutWrapping) {
  // 512 MiB + 1 byte: the length in bits no longer fits 32 bits. Untouched
  // anonymous pages read as zeros without using memory.
  const size_t length = (size_t{1} << 29) + 1;
  void* zeros = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  DWORD words[4];
  HashBuffer(static_cast<const BYTE*>(zeros), static_cast<DWORD>(length), words);
  munmap(zeros, length);
  EXPECT_EQ(HexOf(words), "ea3b62c6b93cb3625a1fd76777985f5a");  // head -c 536870913 /dev/zero | md5sum
}

TEST(Md5Hash, NullTextHashesLikeTheEmptyText) {
  EXPECT_STREQ(HashPassword(nullptr), "D41D8CD98F00B204E9800998ECF8427E");
}

}  // namespace
