/*
 * Checks the 72-byte record as raw bytes: an eight-byte magic head, a zeroed 64-byte body,
 * integers stored little-endian, and a target id that is taken only when its terminating zero
 * still fits.
 */
#include "Common/RelayMessage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RelayMessage, AFreshRecordIsMagicUKDNAndZeros) {
  CNATMessage record;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  EXPECT_EQ("HHHHUKDN", std::string(reinterpret_cast<const char*>(bytes), 8));
  EXPECT_EQ(std::string(64, '\0'), std::string(reinterpret_cast<const char*>(bytes + 8), 64));
  record.SetInt(CNATMessage::PORT_OR_SIZE, 0x01020304);
  EXPECT_EQ(0x04, bytes[12]);  // little-endian
  EXPECT_EQ(0x01, bytes[15]);
  // The id starts at record byte 40, so 32 characters plus a zero would reach byte 72; the refusal
  // writes nothing, and 31 characters end with their zero at byte 71.
  EXPECT_FALSE(record.SetTargetId(std::string(32, 'x').c_str()));
  EXPECT_EQ(0, bytes[40]);
  EXPECT_TRUE(record.SetTargetId(std::string(31, 'x').c_str()));
  EXPECT_EQ(0, bytes[71]);
}

}  // namespace
