/*
 * Checks CBase64 against the RFC 4648 vectors and OpenSSL's EVP_EncodeBlock, then its own rules:
 * optional CRLF line breaks, skipping of blanks on decode, unpadded or malformed tails, and reuse
 * of one object. Encode and Decode keep their results in the object, read back through
 * EncodedMessage, DecodedMessage and GetDecodedLength, and a later call replaces the earlier
 * result. Decode also stores its cleaned input as the encoded message.
 */
#include "Common/Base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <cstring>

#include <string>
#include <vector>

namespace {

std::string EncodeText(const std::string& data, DWORD lineLength = 0) {
  CBase64 b64;
  b64.Encode(reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), lineLength);
  // Read as a C string, so the encoded message must be null-terminated.
  return reinterpret_cast<const char*>(b64.EncodedMessage());
}

std::string DecodeBytes(const std::string& text) {
  CBase64 b64;
  b64.Decode(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
  // Uses GetDecodedLength rather than strlen, so decoded zero bytes are kept.
  return std::string(reinterpret_cast<const char*>(b64.DecodedMessage()), b64.GetDecodedLength());
}

struct Rfc4648Case {
  const char* data;
  const char* text;
};

const Rfc4648Case kRfc4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

class Base64Rfc4648 : public testing::TestWithParam<Rfc4648Case> {};

TEST_P(Base64Rfc4648, EncodesAndDecodesTheStandardVectors) {
  EXPECT_EQ(EncodeText(GetParam().data), GetParam().text);
  EXPECT_EQ(DecodeBytes(GetParam().text), GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(Vectors, Base64Rfc4648, testing::ValuesIn(kRfc4648));

std::string AllByteValues() {
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  return data;
}

TEST(Base64, AllByteValuesMatchOpenSslAndRoundTrip) {
  std::string data = AllByteValues();
  // Suffixes of the 0 to 255 sequence with lengths 0, 37, 74 and so on up to 222; the first three
  // cover all remainders mod 3 (0, 1, 2).
  for (size_t len = 0; len <= data.size(); len += 37) {
    std::string part = data.substr(data.size() - len);
    // Four characters per started group of three, plus EVP's terminator: 37 bytes need 4 * 13 + 1
    // = 53.
    std::vector<unsigned char> reference(4 * ((len + 2) / 3) + 1);
    EVP_EncodeBlock(reference.data(), reinterpret_cast<const unsigned char*>(part.data()), static_cast<int>(len));
    std::string text = EncodeText(part);
    EXPECT_EQ(text, reinterpret_cast<const char*>(reference.data())) << len;
    EXPECT_EQ(DecodeBytes(text), part) << len;
  }
  EXPECT_EQ(DecodeBytes(EncodeText(data)), data);
}

TEST(Base64, EncodedLengthDependsOnTheRemainder) {
  EXPECT_EQ(EncodeText(""), "");
  EXPECT_EQ(EncodeText("A"), "QQ==");
  EXPECT_EQ(EncodeText("AB"), "QUI=");
}

TEST(Base64, LineLengthBreaksAfterWholeLinesOnly) {
  std::string text57 = EncodeText(std::string(57, 'x'), 76);
  // 57 bytes fill exactly 76 characters, and a full line still gets CRLF after it: 78 in all.
  ASSERT_EQ(text57.size(), 78u);
  EXPECT_EQ(text57.substr(76), "\r\n");

  std::string text58 = EncodeText(std::string(58, 'x'), 76);
  // 58 bytes need 80 characters: 76, CRLF, then a last group ending in "==".
  ASSERT_EQ(text58.size(), 82u);
  EXPECT_EQ(text58.substr(76, 2), "\r\n");
  EXPECT_EQ(text58.substr(80), "==");

  // A line holds the line length rounded up to whole groups.
  std::string text = EncodeText(std::string(30, 'x'), 10);
  // Line length 10 rounds up to 12 characters, three groups, so the first break comes at 12.
  EXPECT_EQ(text.find("\r\n"), 12u);
  EXPECT_EQ(DecodeBytes(text), std::string(30, 'x'));
}

TEST(Base64, DecodingSkipsLineBreaksTabsAndBlanks) {
  EXPECT_EQ(DecodeBytes("Zm9v\r\nYmFy"), "foobar");
  // \x0b is a vertical tab; the literal is split so "Fy" is not read as part of the hex escape.
  EXPECT_EQ(DecodeBytes(" Zm 9v\tYm\x0b" "Fy\r\n"), "foobar");
  CBase64 b64;
  b64.Decode("Zm9v\r\n YmFy");
  // After Decode, EncodedMessage holds the input with the blanks and breaks taken out.
  EXPECT_STREQ(reinterpret_cast<const char*>(b64.EncodedMessage()), "Zm9vYmFy");
}

TEST(Base64, UnpaddedTailsDecodeTheirWholeBytes) {
  CBase64 b64;
  b64.Decode("QQ");
  ASSERT_EQ(b64.GetDecodedLength(), 1u);
  const BYTE* out = b64.DecodedMessage();
  EXPECT_EQ(out[0], 0x41);
  // The bytes after the decoded length are zero, so the result also reads as the C string "A".
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(out), "A");

  EXPECT_EQ(DecodeBytes("QUI"), "AB");
  EXPECT_EQ(DecodeBytes("QQ=="), "A");
  // A single character is only 6 bits, no whole byte, so it decodes to nothing.
  EXPECT_EQ(DecodeBytes("Q"), "");
}

// A tail's leftover bits (a lone character, or padding after a character with
// low bits set) are not data: the bytes after the decoded length stay zero.
TEST(Base64, BitsThatMakeNoWholeByteLeaveZerosAfterTheData) {
  struct {
    const char* text;
    const char* bytes;
  } cases[] = {{"QUJDR", "ABC"}, {"QUJDRE", "ABCD"}, {"QUJ=", "AB"}, {"QR==", "A"}, {"QUJDRA=", "ABCD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CBase64 b64;
    b64.Decode(c.text);
    ASSERT_EQ(strlen(c.bytes), b64.GetDecodedLength());
    const BYTE* out = b64.DecodedMessage();
    EXPECT_EQ(0, memcmp(out, c.bytes, strlen(c.bytes)));
    for (size_t i = strlen(c.bytes); i < strlen(c.bytes) + 3; ++i) EXPECT_EQ(0, out[i]) << "byte " << i;
  }
}

TEST(Base64, HighBitAlphabetCharactersDecodeLikeTheCharacter) {
  std::string text = "Zm9v";
  // Each character is looked up as if its top bit were clear.
  for (char& ch : text) ch = static_cast<char>(ch | 0x80);
  EXPECT_EQ(DecodeBytes(text), "foo");
}

TEST(Base64, MalformedInputDecodesWithoutOverrunning) {
  // Every byte value, repeated: nothing is rejected and nothing overruns.
  std::string junk;
  for (int round = 0; round < 40; ++round) junk += AllByteValues();
  std::string decoded = DecodeBytes(junk);
  // Only the length bound is checked; the decoded content is not compared.
  EXPECT_LE(decoded.size(), junk.size());
}

TEST(Base64, ReusedObjectForgetsTheLongerPreviousResult) {
  CBase64 b64;
  b64.Encode(std::string(6000, 'x').c_str());
  b64.Encode("foo");
  // The short result must keep no bytes from the earlier 8000-character encoding of 6000 bytes.
  EXPECT_STREQ(reinterpret_cast<const char*>(b64.EncodedMessage()), "Zm9v");
  b64.Decode("Zm9vYmFyYmF6");
  b64.Decode("Zg==");
  EXPECT_EQ(b64.GetDecodedLength(), 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(b64.DecodedMessage()), "f");
}

TEST(Base64, NullTextChangesNothing) {
  CBase64 b64;
  b64.Encode(static_cast<const char*>(nullptr));
  b64.Decode(static_cast<const char*>(nullptr));
  // Null text leaves both results unset, so the accessors give null rather than empty strings.
  EXPECT_EQ(b64.EncodedMessage(), nullptr);
  EXPECT_EQ(b64.DecodedMessage(), nullptr);
}

}  // namespace
