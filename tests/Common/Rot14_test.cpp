#include "Common/Rot14.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string BytesFrom(int first, int last) {
  std::string text;
  for (int ch = first; ch <= last; ++ch) text += static_cast<char>(ch);
  return text;
}

struct RoundTripCase {
  const char* name;
  std::string text;
};

const RoundTripCase kRoundTrips[] = {
    {"empty", ""},
    {"password", "Secr3t pass!"},
    {"printable and DEL", BytesFrom(32, 127)},
    {"above 127", BytesFrom(128, 255)},
    {"UTF-8", "p\xC3\xA4ssw\xC3\xB6rd"},
};

class Rot14RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(Rot14RoundTrip, DecodeGivesTheEncodedTextBack) {
  CString scrambled = ROT14Encode(GetParam().text.c_str());
  ASSERT_EQ(scrambled.GetLength(), static_cast<int>(4 + 2 * GetParam().text.size()));
  EXPECT_EQ(std::string(ROT14Decode(scrambled)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Texts, Rot14RoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTripCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(Rot14, EncodingIsThePrefixAndTheShiftedCodesInUpperCaseHex) {
  EXPECT_STREQ(ROT14Encode(""), "[V2]");
  EXPECT_STREQ(ROT14Encode(nullptr), "[V2]");
  char expected[16];
  snprintf(expected, sizeof expected, "[V2]%02X%02X", 'A' + kRot14Shift, '~' + kRot14Shift);
  EXPECT_STREQ(ROT14Encode("A~"), expected);
}

TEST(Rot14, ControlCharactersCannotBeScrambled) {
  EXPECT_STREQ(ROT14Encode("ab\tc"), "");
  EXPECT_STREQ(ROT14Encode("\x01"), "");
}

TEST(Rot14, LegacyTextsApplyTheRuleToEachByte) {
  // Without the prefix every byte is a stored code; with it, every hex pair.
  for (int code = 1; code < 256; ++code) {
    char legacy[2] = {static_cast<char>(code), '\0'};
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", code);
    CString viaV1 = ROT14Decode(legacy);
    ASSERT_EQ(viaV1.GetLength(), 1) << code;
    EXPECT_STREQ(viaV1, ROT14DecodeV2(hex)) << code;
  }
}

TEST(Rot14, OddLengthV2TextStopsAtItsLastWholePair) {
  std::string pairs = std::string(ROT14Encode("ab")).substr(4) + "4";
  // An exact-size heap copy, so reading past the end would be caught.
  std::unique_ptr<char[]> text(new char[pairs.size() + 1]);
  memcpy(text.get(), pairs.c_str(), pairs.size() + 1);
  EXPECT_STREQ(ROT14DecodeV2(text.get()), "ab");
  EXPECT_STREQ(ROT14DecodeV2("4"), "");
}

TEST(Rot14, EmptyAndNullTextsDecodeEmpty) {
  EXPECT_STREQ(ROT14DecodeV2(""), "");
  EXPECT_STREQ(ROT14DecodeV2(nullptr), "");
  EXPECT_STREQ(ROT14DecodeV1(nullptr), "");
  EXPECT_STREQ(ROT14Decode(nullptr), "");
  EXPECT_STREQ(ROT14Decode("[V2]"), "");
}

}  // namespace
