#include "ExternalAnalytics/MetadataLogFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

struct Unzipped {
  std::string text;
  bool whole = false;  // every member ended with its trailer
};

// As an operator's zcat reads it: what decompresses, and whether it all did.
Unzipped Gunzip(const std::string& path) {
  Unzipped result;
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return result;
  char buffer[4096];
  int n;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) result.text.append(buffer, n);
  int code = Z_OK;
  gzerror(file, &code);
  result.whole = n == 0 && code == Z_OK;
  gzclose(file);
  return result;
}

off_t SizeOf(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A document that deflate cannot shrink much.
std::string Noise(size_t bytes) {
  std::string text;
  unsigned state = 12345;
  while (text.size() < bytes) {
    state = state * 1103515245 + 12345;
    text += static_cast<char>('!' + (state >> 16) % 90);
  }
  return "<vca>" + text + "</vca>";
}

// A disk that holds only `bytes` more of any file this process writes: writes
// beyond fail as on a full disk (EFBIG, the signal ignored).
class FullDisk {
 public:
  explicit FullDisk(off_t limit) {
    getrlimit(RLIMIT_FSIZE, &m_saved);
    m_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = m_saved;
    small.rlim_cur = static_cast<rlim_t>(limit);
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &m_saved);
    signal(SIGXFSZ, m_handler);
  }

 private:
  struct rlimit m_saved = {};
  sighandler_t m_handler;
};

TEST(MetadataLogFile, EveryDocumentCanBeReadWhileTheFileIsOpen) {
  TempDir dir;
  std::string path = dir.File("03_41.log.gz");
  MetadataLogFile log;
  EXPECT_TRUE(log.Append(path.c_str(), "<vca>1</vca>"));
  EXPECT_EQ("<vca>1</vca>", Gunzip(path).text);
  EXPECT_TRUE(log.Append(path.c_str(), "<vca>2</vca>"));
  EXPECT_EQ("<vca>1</vca><vca>2</vca>", Gunzip(path).text);
  log.Close();
  Unzipped closed = Gunzip(path);
  EXPECT_TRUE(closed.whole);
  EXPECT_EQ("<vca>1</vca><vca>2</vca>", closed.text);
}

// The descriptors of this process open on path, whether each closes on exec.
std::vector<bool> CloseOnExecOfDescriptorsOn(const std::string& path) {
  std::vector<bool> found;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0 || std::string(target, static_cast<size_t>(length)) != path) continue;
    found.push_back((fcntl(atoi(entry->d_name), F_GETFD) & FD_CLOEXEC) != 0);
  }
  closedir(dir);
  return found;
}

// The recorder starts programs while the file is open: none inherits it.
TEST(MetadataLogFile, TheOpenFileIsNotInheritedByPrograms) {
  TempDir dir;
  std::string path = dir.File("03_42.log.gz");
  MetadataLogFile log;
  ASSERT_TRUE(log.Append(path.c_str(), "<vca>1</vca>"));
  EXPECT_EQ(std::vector<bool>{true}, CloseOnExecOfDescriptorsOn(path));
}

struct FullDiskCase {
  const char* name;
  std::vector<std::string> before;  // stored before the disk fills
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class MetadataLogFullDisk : public ::testing::TestWithParam<FullDiskCase> {};

// A full disk loses the documents it refused, keeps every whole document
// before them, says so once, and the file takes documents again as soon as
// there is room; it reads to its end.
TEST_P(MetadataLogFullDisk, KeepsWholeDocumentsLogsOnceAndWritesAgain) {
  TempDir dir;
  std::string path = dir.File(UniqueToken("full") + ".log.gz");
  MetadataLogFile log;
  std::string kept;
  for (const std::string& document : GetParam().before) {
    ASSERT_TRUE(log.Append(path.c_str(), document.c_str()));
    kept += document;
  }
  std::vector<std::string> messages = Holding(LoggedDuring([&] {
                                                FullDisk disk(SizeOf(path) + 40);
                                                EXPECT_FALSE(log.Append(path.c_str(), Noise(3000).c_str()));
                                                EXPECT_FALSE(log.Append(path.c_str(), Noise(3000).c_str()));
                                              }),
                                              path);
  EXPECT_EQ(1u, messages.size());
  EXPECT_EQ(kept, Gunzip(path).text);
  EXPECT_TRUE(log.Append(path.c_str(), "<vca>after</vca>"));
  EXPECT_EQ(kept + "<vca>after</vca>", Gunzip(path).text);
  log.Close();
  Unzipped closed = Gunzip(path);
  EXPECT_TRUE(closed.whole);
  EXPECT_EQ(kept + "<vca>after</vca>", closed.text);
}

INSTANTIATE_TEST_SUITE_P(Table, MetadataLogFullDisk,
                         ::testing::Values(FullDiskCase{"empty_file", {}},
                                           FullDiskCase{"after_documents", {"<vca>1</vca>", "<vca>2</vca>"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be opened (its folder is gone) is said once and tried
// again with each document.
TEST(MetadataLogFile, AFileThatCannotBeOpenedIsLoggedOnceAndTriedAgain) {
  TempDir dir;
  std::string folder = dir.File(UniqueToken("hour"));
  std::string path = folder + "/03_41.log.gz";
  MetadataLogFile log;
  std::vector<std::string> messages = Holding(LoggedDuring([&] {
                                                EXPECT_FALSE(log.Append(path.c_str(), "<vca>1</vca>"));
                                                EXPECT_FALSE(log.Append(path.c_str(), "<vca>2</vca>"));
                                              }),
                                              path);
  ASSERT_EQ(1u, messages.size());
  EXPECT_NE(std::string::npos, messages[0].find("gzopen"));
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  EXPECT_TRUE(log.Append(path.c_str(), "<vca>3</vca>"));
  log.Close();
  EXPECT_EQ("<vca>3</vca>", Gunzip(path).text);
}

}  // namespace
