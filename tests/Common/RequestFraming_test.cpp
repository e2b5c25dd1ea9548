/*
 * Tests request framing: a frame is "[[", a decimal length and "]]", followed by that many bytes,
 * and with a compression level the payload becomes a CompressedRequest header record followed by
 * zlib bytes. PrepareRequest is checked on its own; SendRequest and ReceiveParserEx are checked
 * across a loopback connection, where the fixture writes bytes from the peer and reads them
 * through the parser. ReceiveParserEx reports in its third argument whether the frame was
 * compressed, and each read must end far inside the socket's time-out.
 */
#include "Common/RequestFraming.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Common/FastParser.h"
#include "Common/FastRequest.h"
#include "Common/SimpleSocket.h"
#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

// The ServerCommand number whose records arrive with the Command field ExternalAlarm.
const long kExternalAlarm = 133;

// A record text of the request protocol: names row, then one record.
std::string Record(const std::vector<std::pair<std::string, std::string>>& fields) {
  // The text comes from CFastRequest itself, so the tests compare against what the library
  // produces.
  CFastRequest request;
  for (const auto& field : fields) request.AddParam(field.first.c_str(), field.second.c_str());
  return request.Data();
}

// A 37-byte payload gets "[[0000000037]]", 14 characters; the 16-byte buffer holds them with their
// terminating zero.
std::string Frame(const std::string& payload) {
  char prefix[16];
  snprintf(prefix, sizeof prefix, "[[%010d]]", static_cast<int>(payload.size()));
  return prefix + payload;
}

// compressBound gives the worst-case size; compress2 lowers size to the bytes it wrote, at level
// 6, and the string is cut to that.
std::string Deflate(const std::string& plain) {
  uLongf size = compressBound(plain.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(plain.data()),
            plain.size(), 6);
  packed.resize(size);
  return packed;
}

// Any zlib error, including an output larger than plainLength, gives "<corrupt>", so the
// comparison with the plain text fails instead of passing by chance.
std::string Inflate(const std::string& packed, size_t plainLength) {
  std::string plain(plainLength, '\0');
  uLongf size = plainLength;
  if (uncompress(reinterpret_cast<Bytef*>(&plain[0]), &size, reinterpret_cast<const Bytef*>(packed.data()),
                 packed.size()) != Z_OK)
    return "<corrupt>";
  plain.resize(size);
  return plain;
}

// An envelope as the recorder writes it: the header frame, then the zlib bytes.
std::string Envelope(const std::string& uncompressedLength, const std::string& packed) {
  // Only the header record is framed; the zlib bytes follow unframed, and CompressedLength gives
  // their count.
  return Frame(Record({{"Command", "CompressedRequest"},
                       {"UncompressedLength", uncompressedLength},
                       {"CompressedLength", std::to_string(packed.size())}})) +
         packed;
}

// PrepareRequest returns a buffer and its size; the bytes are copied out and the buffer is
// released with free. Without a length, the whole zero-terminated text is framed.
std::string Prepared(const char* text, int level, int length = -1) {
  unsigned size = 0;
  char* frame = PrepareRequest(text, level, &size, length);
  std::string bytes(frame, size);
  free(frame);
  return bytes;
}

TEST(PrepareRequest, FramesTheExactBytesWithATenDigitLength) {
  std::string payload(37, 'p');
  EXPECT_EQ("[[0000000037]]" + payload, Prepared(payload.c_str(), 0));
  // A given length is taken as it is: nothing after it is copied.
  EXPECT_EQ("[[0000000003]]ab%", Prepared("ab%sdef", 0, 3));
  // A level zlib refuses falls back to the plain frame.
  EXPECT_EQ("[[0000000037]]" + payload, Prepared(payload.c_str(), 42));
}

TEST(PrepareRequest, CompressedFrameCountsOnlyTheEnvelopeHeader) {
  std::string plain = Record({{"Command", "ExternalAlarm"}, {"Details", std::string(5000, 'z')}});
  std::string frame = Prepared(plain.c_str(), 6);
  // Characters 2 to 11 are the ten digits, and the header record starts at character 14.
  long headerLength = strtol(frame.substr(2, 10).c_str(), nullptr, 10);
  CFastParser header;
  header.SetData(frame.substr(14, headerLength).c_str());
  ASSERT_TRUE(header.EndData());
  CString command;
  header.GetField("Command", command);
  EXPECT_EQ(CString("CompressedRequest"), command);
  EXPECT_EQ(static_cast<long>(plain.size()), header.GetLongField("UncompressedLength", 0));
  long packedLength = header.GetLongField("CompressedLength", 0);
  // The frame is exactly prefix, header and compressed bytes, with nothing left over.
  ASSERT_EQ(frame.size(), 14 + headerLength + packedLength);
  EXPECT_EQ(plain, Inflate(frame.substr(14 + headerLength), plain.size()));
}

class RequestChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    peer = ConnectThrough(socket, listener);
    ASSERT_GE(peer, 0);
    socket.SetTimeOut(5000);
  }
  void TearDown() override { CloseFd(peer); }
  // Reads what the peer sent; the time it took must stay far below the
  // socket's time-out, so nothing waited for bytes that were never coming.
  int ReceiveFrom(const std::string& bytes, bool closeAfter = false) {
    SendAll(peer, bytes);
    // Closing the peer lets a short frame end in end-of-file instead of a wait for bytes that
    // never come.
    if (closeAfter) CloseFd(peer);
    long long start = NowMs();
    int result = ReceiveParserEx(&socket, &parser, compressed);
    EXPECT_LT(NowMs() - start, 2000);
    return result;
  }
  std::string Field(const char* name) {
    CString value;
    parser.GetField(name, value);
    return static_cast<const char*>(value);
  }

  LoopbackListener listener;
  CSimpleSocket socket;
  CFastParser parser;
  // Starts at -1 so a test can see whether ReceiveParserEx set it.
  int compressed = -1;
  int peer = -1;
};

TEST_F(RequestChannel, SendRequestPutsTheRequestsTextInOneFrame) {
  CFastRequest request;
  request.ServerCommand(kExternalAlarm);
  request.AddParam("Operation", "AlarmEvent");
  std::string expected = Frame(request.Data());
  // SendRequest returns the whole frame's length, prefix included.
  EXPECT_EQ(static_cast<int>(expected.size()), SendRequest(&socket, &request, 0));
  EXPECT_EQ(expected, ReadExactly(peer, expected.size()));
  // A null text or a null socket sends nothing and gives 0.
  EXPECT_EQ(0, SendRequest(&socket, static_cast<const char*>(nullptr), 0, -1));
  EXPECT_EQ(0, SendRequest(nullptr, "text", 0, -1));
}

TEST_F(RequestChannel, CompressedRequestTravelsBothWays) {
  std::string details(20000, 'd');
  CFastRequest request;
  request.ServerCommand(kExternalAlarm);
  request.AddParam("Details", details.c_str());
  LoopbackConnection back;
  CSimpleSocket sender;
  // The descriptor now belongs to the socket, so the connection's field is cleared.
  sender.Attach(back.client, 0);
  back.client = -1;
  CSimpleSocket receiver;
  receiver.Attach(back.server, 0);
  back.server = -1;
  // Level 6 compresses the 20000-byte field; the receiver inflates it, sets compressed to 1 and
  // parses the plain record.
  ASSERT_GT(SendRequest(&sender, &request, 6), 0);
  ASSERT_EQ(1, ReceiveParserEx(&receiver, &parser, compressed));
  EXPECT_EQ(1, compressed);
  EXPECT_EQ("ExternalAlarm", Field("Command"));
  EXPECT_EQ(details, Field("Details"));
}

TEST_F(RequestChannel, EnvelopeFromTheRecorderIsInflated) {
  std::string plain = Record({{"Command", "ExternalAlarm"}, {"Result", "1"}});
  // The envelope is built with the test's own zlib calls, so it does not depend on PrepareRequest.
  ASSERT_EQ(1, ReceiveFrom(Envelope(std::to_string(plain.size()), Deflate(plain))));
  EXPECT_EQ(1, compressed);
  EXPECT_EQ("1", Field("Result"));
}

// An empty uncompressedLength means the true plain length is announced.
struct EnvelopeFailure {
  const char* name;
  std::string uncompressedLength;
  bool corrupt;
};

void PrintTo(const EnvelopeFailure& c, std::ostream* os) { *os << c.name; }

class BadEnvelope : public RequestChannel, public ::testing::WithParamInterface<EnvelopeFailure> {};

TEST_P(BadEnvelope, GivesZeroWithTheCompressedFlag) {
  std::string plain = Record({{"Command", "ExternalAlarm"}, {"Result", std::string(300, 'r')}});
  std::string packed = Deflate(plain);
  if (GetParam().corrupt) {
    // Two flipped bytes, one near the start of the deflate data and one in the middle, break the
    // stream.
    packed[2] ^= 0x33;
    packed[packed.size() / 2] ^= 0x5A;
  }
  std::string length = GetParam().uncompressedLength.empty() ? std::to_string(plain.size())
                                                              : GetParam().uncompressedLength;
  EXPECT_EQ(0, ReceiveFrom(Envelope(length, packed)));
  EXPECT_EQ(1, compressed);
}

// A zero length, one smaller than the data and one above the reader's limit must each fail as a
// broken stream does, still reporting compressed as 1.
const EnvelopeFailure kBadEnvelopes[] = {
    {"CorruptStream", "", true},
    {"UncompressedLengthZero", "0", false},
    {"UncompressedLengthTooSmall", "10", false},
    {"UncompressedLengthOverLimit", "999999999", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadEnvelope, ::testing::ValuesIn(kBadEnvelopes),
                         [](const auto& info) { return std::string(info.param.name); });

// The header alone announces 2,000,000,000 compressed bytes; the reader must refuse it inside
// ReceiveFrom's 2-second bound instead of waiting for them.
TEST_F(RequestChannel, EnvelopeAnnouncingTooManyCompressedBytesIsRefused) {
  std::string header = Record({{"Command", "CompressedRequest"},
                               {"UncompressedLength", "100"},
                               {"CompressedLength", "2000000000"}});
  EXPECT_EQ(0, ReceiveFrom(Frame(header)));
  EXPECT_EQ(1, compressed);
}

struct FrameCase {
  const char* name;
  std::string bytes;
  bool closeAfter;
  int expected;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FrameReader : public RequestChannel, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameReader, ReadsOneFrame) {
  EXPECT_EQ(GetParam().expected, ReceiveFrom(GetParam().bytes, GetParam().closeAfter));
  // Every plain frame, read or refused, leaves compressed at 0.
  EXPECT_EQ(0, compressed);
  if (GetParam().expected) {
    EXPECT_EQ("ExternalAlarm", Field("Command"));
  }
}

const std::string kRecord = Record({{"Command", "ExternalAlarm"}, {"Operation", "CustomText12"}});

// The reader takes a length of any digit count up to ten between "[[" and "]]", so two digits pass
// and eleven fail; the cases that close the peer end in end-of-file instead of a wait.
const FrameCase kFrames[] = {
    {"TenDigits", Frame(kRecord), false, 1},
    {"TwoDigits", "[[" + std::to_string(kRecord.size()) + "]]" + kRecord, false, 1},
    {"ZeroLength", "[[0000000000]]", false, 0},
    {"NonDigit", "[[00000x0037]]" + kRecord, false, 0},
    {"MissingBrackets", "[[0000000037xx" + kRecord, false, 0},
    {"ElevenDigits", "[[00000000037]]" + kRecord, false, 0},
    {"WrongOpening", "[(0000000037]]" + kRecord, false, 0},
    {"ShortFrame", "[[00000", true, 0},
    {"ClosedMidPayload", Frame(kRecord).substr(0, 30), true, 0},
    {"LengthOverLimit", "[[9999999999]]", false, 0},
    {"LengthBelowPayloadInPrefix", "[[3]]abcdefghi", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Frames, FrameReader, ::testing::ValuesIn(kFrames),
                         [](const auto& info) { return std::string(info.param.name); });

// A record with only a Result field parses too; no Command field is needed.
TEST_F(RequestChannel, ReplyWithoutACommandIsParsed) {
  ASSERT_EQ(1, ReceiveFrom(Frame(Record({{"Result", "OK"}}))));
  EXPECT_EQ(0, compressed);
  EXPECT_EQ("OK", Field("Result"));
}

// On a closed socket ReceiveParser gives 0 without waiting for the time-out.
TEST_F(RequestChannel, ClosedConnectionGivesZeroAtOnce) {
  socket.Close();
  EXPECT_EQ(0, ReceiveParser(&socket, &parser));
}

}  // namespace
