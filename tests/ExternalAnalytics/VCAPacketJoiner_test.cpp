#include "ExternalAnalytics/VCAPacketJoiner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Frame {
  std::string bytes;
  unsigned short tag;
};

// A document's first packet: the 32-byte header (its own length first), then text.
std::string Opening(const std::string& text) {
  std::string header(VCAPacketJoiner::kHeaderBytes, '\0');
  header[0] = 32;
  return header + text;
}

struct JoinCase {
  const char* name;
  std::vector<Frame> frames;
  std::vector<std::string> documents;  // in the order completed
  unsigned openLength;                  // after the last frame
};

std::vector<std::string> Join(VCAPacketJoiner& joiner, const std::vector<Frame>& frames) {
  std::vector<std::string> documents;
  for (const Frame& frame : frames) {
    CString document;
    if (joiner.Take(reinterpret_cast<const unsigned char*>(frame.bytes.data()),
                    static_cast<unsigned>(frame.bytes.size()), frame.tag, document))
      documents.emplace_back(document);
  }
  return documents;
}

class Joining : public ::testing::TestWithParam<JoinCase> {};

TEST_P(Joining, GivesTheWholeDocumentsOnly) {
  VCAPacketJoiner joiner;
  EXPECT_EQ(GetParam().documents, Join(joiner, GetParam().frames));
  EXPECT_EQ(GetParam().openLength, joiner.Length());
}

const std::string kDoc = "<vca><events/></vca>";

INSTANTIATE_TEST_SUITE_P(
    Frames, Joining,
    ::testing::Values(
        JoinCase{"OneFrame", {{Opening(kDoc), 9}}, {kDoc}, 0},
        JoinCase{"TagsWrap", {{Opening("<vca><ev"), 0xFFFE}, {"ents/></", 0xFFFF}, {"vca>", 0}}, {kDoc}, 0},
        // Every later tag misses too; the next opening starts afresh.
        JoinCase{"GapDropsTheDocument",
                 {{Opening("<vca><ev"), 5}, {"ents/></vca>", 7}, {"x</vca>", 8}, {Opening(kDoc), 9}},
                 {kDoc},
                 0},
        JoinCase{"GapLeavesItOpen", {{Opening("<vca>"), 5}, {"</vca>", 7}}, {}, 5},
        JoinCase{"HeaderOfExactly32Bytes", {{Opening(""), 1}, {kDoc, 2}}, {}, 0},
        // Nothing open after a completed document: the old text is not processed again.
        JoinCase{"ContinuationWithNothingOpen", {{Opening(kDoc), 1}, {"</vca>", 2}}, {kDoc}, 0},
        JoinCase{"EndAtPositionZero", {{Opening("</vca>"), 1}, {"<vca/>", 2}}, {}, 12},
        JoinCase{"ShortOrForeignFramesIgnored", {{"abc", 1}, {std::string("\x20\0\0", 3), 2}}, {}, 0},
        // A first word of 32 in a frame shorter than the header continues (its
        // NUL bytes then end the text, so the document is not complete).
        JoinCase{"ShortHeaderContinues", {{Opening("<vca>"), 1}, {std::string("\x20\0\0\0</vca>", 10), 2}},
                 {}, 15},
        // The text ends at a NUL byte: an end mark behind it completes nothing,
        // and the next document starts afresh.
        JoinCase{"EndBehindANulCompletesNothing",
                 {{Opening(std::string("<vca><a\0/></vca>", 16)), 1}, {"</vca>", 2}, {Opening(kDoc), 3}},
                 {kDoc},
                 0},
        JoinCase{"TextAfterTheEndKept", {{Opening("<vca></vca>  "), 3}}, {"<vca></vca>  "}, 0}),
    [](const ::testing::TestParamInfo<JoinCase>& info) { return std::string(info.param.name); });

TEST(Joining, ADocumentFillingTheBufferToItsLastByteIsJoined) {
  VCAPacketJoiner joiner;
  // The text and its terminating 0 byte fill the buffer exactly.
  std::string body(VCAPacketJoiner::kBufferBytes - 1 - 11, 'x');
  std::vector<Frame> frames = {{Opening("<vca>"), 1}, {body, 2}, {"</vca>", 3}};
  std::vector<std::string> documents = Join(joiner, frames);
  ASSERT_EQ(1u, documents.size());
  EXPECT_EQ(VCAPacketJoiner::kBufferBytes - 1, documents[0].size());
}

TEST(Joining, AFrameThatWouldOverflowDropsTheOpenDocument) {
  VCAPacketJoiner joiner;
  std::string body(VCAPacketJoiner::kBufferBytes - 1 - 10, 'x');
  // One byte too many for the continuation, then the header frame too large.
  std::vector<Frame> frames = {{Opening("<vca>"), 1}, {body, 2}, {"</vca>", 3}, {"</vca>", 4}};
  EXPECT_TRUE(Join(joiner, frames).empty());
  EXPECT_EQ(0u, joiner.Length());
  std::vector<Frame> big = {{Opening(std::string(VCAPacketJoiner::kBufferBytes, 'y') + "</vca>"), 5},
                            {"</vca>", 6}};
  EXPECT_TRUE(Join(joiner, big).empty());
  EXPECT_EQ(0u, joiner.Length());
  // The stream goes on with the next document.
  EXPECT_EQ(std::vector<std::string>{kDoc}, Join(joiner, {{Opening(kDoc), 7}}));
}

TEST(Joining, TheEndIsSearchedWithinTheJoinedTextOnly) {
  VCAPacketJoiner joiner;
  // A long document leaves "</vca>" behind in the buffer after it is taken.
  std::string first = "<vca>" + std::string(200, 'a') + "</vca>";
  EXPECT_EQ(1u, Join(joiner, {{Opening(first), 1}}).size());
  EXPECT_TRUE(Join(joiner, {{Opening("<vca>"), 2}}).empty());
  EXPECT_EQ(5u, joiner.Length());
}

}  // namespace
