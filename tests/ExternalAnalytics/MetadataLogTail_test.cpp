#include "ExternalAnalytics/MetadataLogTail.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ExternalAnalytics/MetadataLogFile.h"
#include "MetadataLogTestSupport.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

// A file on disk holding bytes, examined and, when cut, mended.
class LogOnDisk {
 public:
  LogOnDisk(const TempDir& dir, const std::string& bytes) : m_path(dir.File("03_41.log.gz")) {
    WriteFile(m_path, bytes);
    m_fd = open(m_path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~LogOnDisk() { close(m_fd); }
  MetadataLogTail Examine(const MetadataLogLimits& limits = MetadataLogLimits()) {
    return ExamineMetadataLog(m_fd, limits);
  }
  bool End(const MetadataLogCut& cut) { return EndMetadataLogMember(m_fd, cut); }
  std::string Bytes() const { return ReadFile(m_path); }
  Unzipped Read() const { return Gunzip(m_path); }

 private:
  std::string m_path;
  int m_fd = -1;
};

// A log as the writer leaves it: two closed members (the file reopened within
// its minute), then an open member; one document spans several deflate
// blocks.
struct WrittenLog {
  std::string bytes;
  std::vector<std::string> documents;
  std::vector<off_t> ends;  // the file's size after each document
};

WrittenLog WriteLog() {
  WrittenLog log;
  TempDir dir;
  std::string path = dir.File("03_41.log.gz");
  MetadataLogFile file;
  auto append = [&](const std::string& document) {
    EXPECT_TRUE(file.Append(path.c_str(), document.c_str()));
    log.documents.push_back(document);
    log.ends.push_back(static_cast<off_t>(ReadFile(path).size()));
  };
  append("<vca>1</vca>");
  append(Noise(300, 2));
  file.Close();
  append(Noise(20000, 3));
  file.Close();
  append("<vca>4</vca>");
  append(Noise(500, 5));
  log.bytes = ReadFile(path);
  return log;
}

// Every byte near the ends of the documents (the first member's end and the
// second's header follow a document's end closely) and in the first header,
// a stride of bytes elsewhere.
std::set<off_t> CutPoints(const WrittenLog& log) {
  std::set<off_t> points;
  off_t size = static_cast<off_t>(log.bytes.size());
  std::vector<off_t> near = log.ends;
  near.push_back(0);
  for (off_t end : near) {
    for (off_t at = std::max<off_t>(0, end - 40); at <= std::min(size, end + 40); ++at) points.insert(at);
  }
  for (off_t at = 0; at <= size; at += 97) points.insert(at);
  points.insert(size);
  return points;
}

// Wherever a writer was stopped, the file is cut back to its last whole
// document and ended there: it reads to its end and holds every document
// written before that point.
TEST(MetadataLogTail, AFileCutAnywhereEndsAfterItsLastWholeDocument) {
  WrittenLog log = WriteLog();
  ASSERT_EQ(log.ends.back(), static_cast<off_t>(log.bytes.size()));
  TempDir dir;
  for (off_t at : CutPoints(log)) {
    SCOPED_TRACE("cut at byte " + std::to_string(at));
    std::string expected;
    for (size_t i = 0; i < log.documents.size() && log.ends[i] <= at; ++i) expected += log.documents[i];
    LogOnDisk file(dir, log.bytes.substr(0, static_cast<size_t>(at)));
    MetadataLogTail tail = file.Examine();
    ASSERT_TRUE(tail.state == MetadataLogTail::kWhole || tail.state == MetadataLogTail::kCut) << tail.reason;
    if (tail.state == MetadataLogTail::kCut) {
      ASSERT_TRUE(file.End(tail.cut));
    }
    Unzipped mended = file.Read();
    ASSERT_EQ(expected, mended.text);
    ASSERT_TRUE(mended.whole);
    ASSERT_EQ(MetadataLogTail::kWhole, file.Examine().state);
  }
}

// A member the mending ended, cut again inside its trailer (a writer killed
// while the next host mended it), is mended again and reads to its end.
TEST(MetadataLogTail, AMendedMemberCutInItsTrailerIsMendedAgain) {
  WrittenLog log = WriteLog();
  std::string expected;
  for (size_t i = 0; i + 1 < log.documents.size(); ++i) expected += log.documents[i];
  TempDir dir;
  std::string mended;
  {
    LogOnDisk file(dir, log.bytes.substr(0, log.bytes.size() - 1));
    MetadataLogTail tail = file.Examine();
    ASSERT_EQ(MetadataLogTail::kCut, tail.state) << tail.reason;
    ASSERT_TRUE(file.End(tail.cut));
    mended = file.Bytes();
  }
  for (size_t cut = 1; cut <= 8; ++cut) {
    SCOPED_TRACE("trailer cut by " + std::to_string(cut) + " bytes");
    LogOnDisk file(dir, mended.substr(0, mended.size() - cut));
    MetadataLogTail tail = file.Examine();
    ASSERT_EQ(MetadataLogTail::kCut, tail.state) << tail.reason;
    ASSERT_TRUE(file.End(tail.cut));
    Unzipped read = file.Read();
    EXPECT_TRUE(read.whole);
    EXPECT_EQ(expected, read.text);
  }
}

std::string WithByte(std::string bytes, size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

struct ForeignCase {
  const char* name;
  std::string bytes;
  MetadataLogTail::State state;
  off_t cutSize;  // kCut
};

void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.name; }

class MetadataLogForeignFile : public ::testing::TestWithParam<ForeignCase> {};

// Files no writer of the log leaves: each is told apart without reading more
// than the limits allow, and only a member cut short is ever cut.
TEST_P(MetadataLogForeignFile, IsToldApart) {
  TempDir dir;
  LogOnDisk file(dir, GetParam().bytes);
  MetadataLogLimits limits;
  limits.fileBytes = 64 * 1024;
  limits.dataBytes = 1024 * 1024;
  MetadataLogTail tail = file.Examine(limits);
  EXPECT_EQ(GetParam().state, tail.state) << tail.reason;
  if (GetParam().state == MetadataLogTail::kCut) {
    EXPECT_EQ(GetParam().cutSize, tail.cut.size);
  }
  if (GetParam().state == MetadataLogTail::kDamaged) {
    EXPECT_FALSE(tail.reason.empty());
  }
}

const std::string kWhole = Gzip("<vca>1</vca>");
// The end of a member as an older writer left it after a crash, followed by
// the member its restarted host appended.
const std::string kCutThenAppended = kWhole.substr(0, kWhole.size() - 10) + kWhole;

INSTANTIATE_TEST_SUITE_P(
    Table, MetadataLogForeignFile,
    ::testing::Values(ForeignCase{"two_whole_members", kWhole + kWhole, MetadataLogTail::kWhole, 0},
                      ForeignCase{"text", "<vca>1</vca>", MetadataLogTail::kDamaged, 0},
                      ForeignCase{"bad_check_sum", WithByte(kWhole, kWhole.size() - 6, 'x'),
                                  MetadataLogTail::kDamaged, 0},
                      ForeignCase{"cut_member_then_another", kCutThenAppended, MetadataLogTail::kDamaged, 0},
                      ForeignCase{"junk_after_a_member", kWhole + "junk", MetadataLogTail::kDamaged, 0},
                      ForeignCase{"larger_than_the_limit", std::string(64 * 1024 + 1, '\0'),
                                  MetadataLogTail::kDamaged, 0},
                      ForeignCase{"inflates_beyond_the_limit", Gzip(std::string(2 * 1024 * 1024, 'a')),
                                  MetadataLogTail::kDamaged, 0},
                      // A name field that never ends: a member cut in its header.
                      ForeignCase{"header_cut_short", kWhole + std::string("\x1f\x8b\x08\x08\0\0\0\0\0\3name", 14),
                                  MetadataLogTail::kCut, static_cast<off_t>(kWhole.size())}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
