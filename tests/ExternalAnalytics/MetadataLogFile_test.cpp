#include "ExternalAnalytics/MetadataLogFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "MetadataLogTestSupport.h"
#include "support/HangGuard.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

off_t SizeOf(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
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
  EXPECT_NE(std::string::npos, messages[0].find("open failed"));
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  EXPECT_TRUE(log.Append(path.c_str(), "<vca>3</vca>"));
  log.Close();
  EXPECT_EQ("<vca>3</vca>", Gunzip(path).text);
}


std::string Numbered(int n) { return Noise(30000, static_cast<unsigned>(n) + 1); }

// Writes numbered documents to path, telling the parent through `report`
// how many are stored, until it is killed (or has written a bounded number).
[[noreturn]] void WriteUntilKilled(const std::string& path, int report) {
  MetadataLogFile log;
  for (int n = 0; n < 2000; ++n) {
    if (!log.Append(path.c_str(), Numbered(n).c_str())) _exit(2);
    if (write(report, &n, sizeof n) != sizeof n) _exit(3);
  }
  _exit(0);
}

// The documents a killed writer reported stored, at least; -1 when it ended
// otherwise.
int KillWhileWriting(const std::string& path) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    WriteUntilKilled(path, pipeFds[1]);
  }
  close(pipeFds[1]);
  HangGuard guard(std::chrono::seconds(60), "the writer to be killed");
  int stored = 0;
  for (int n = 0; stored < 3 && read(pipeFds[0], &n, sizeof n) == sizeof n;) stored = n + 1;
  if (child > 0) kill(child, SIGKILL);
  // What it reported before the signal landed.
  for (int n = 0; read(pipeFds[0], &n, sizeof n) == sizeof n;) stored = n + 1;
  close(pipeFds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
    return -1;
  return stored;
}

// A new writer (a restarted host) appends the documents to the file at path:
// the messages it logged about that file.
std::vector<std::string> AppendAsNewWriter(const std::string& path, const std::vector<std::string>& documents) {
  return Holding(LoggedDuring([&] {
                   MetadataLogFile log;
                   for (const std::string& document : documents) EXPECT_TRUE(log.Append(path.c_str(), document.c_str()));
                 }),
                 path);
}

// A host killed while the minute's file is open leaves its member without an
// end; the restarted host appends to that file: the file stays sound and
// holds every document of both runs.
TEST(MetadataLogFile, AWriterAfterAKilledOneKeepsEveryDocumentOfBoth) {
  TempDir dir;
  std::string path = dir.File("03_41.log.gz");
  int stored = KillWhileWriting(path);
  ASSERT_GE(stored, 3);
  std::vector<std::string> messages = AppendAsNewWriter(path, {"<vca>after</vca>", "<vca>again</vca>"});
  EXPECT_EQ(1u, messages.size());
  EXPECT_TRUE(GzipTestPasses(path));
  Unzipped read = Gunzip(path);
  EXPECT_TRUE(read.whole);
  std::string before;
  for (int n = 0; n < stored; ++n) before += Numbered(n);
  // The document in writing when the signal came may have been whole too.
  std::string after = "<vca>after</vca><vca>again</vca>";
  EXPECT_TRUE(read.text == before + after || read.text == before + Numbered(stored) + after)
      << "read back " << read.text.size() << " bytes, " << stored << " documents reported stored";
}

struct RoomAgainCase {
  const char* name;
  // What comes first once the disk has room again (the full minute's file
  // was "first", the next minute's "second").
  std::function<void(MetadataLogFile&, const std::string& first, const std::string& second)> then;
  std::string firstAfter;  // what the full minute's file gains then
};

void PrintTo(const RoomAgainCase& c, std::ostream* out) { *out << c.name; }

class MetadataLogDiskFullAtMinuteEnd : public ::testing::TestWithParam<RoomAgainCase> {};

// The disk is still full when the minute ends: the full minute's file gets
// its end as soon as there is room, and every file then passes gzip's test.
TEST_P(MetadataLogDiskFullAtMinuteEnd, EveryFileEndsOnceThereIsRoom) {
  TempDir dir;
  std::string first = dir.File("03_41.log.gz");
  std::string second = dir.File("03_42.log.gz");
  MetadataLogFile log;
  ASSERT_TRUE(log.Append(first.c_str(), "<vca>1</vca>"));
  ASSERT_TRUE(log.Append(first.c_str(), "<vca>2</vca>"));
  {
    // Not a byte more for any file.
    FullDisk disk(SizeOf(first));
    EXPECT_FALSE(log.Append(first.c_str(), Noise(3000).c_str()));
    EXPECT_FALSE(log.Append(second.c_str(), Noise(3000).c_str()));
  }
  GetParam().then(log, first, second);
  log.Close();
  EXPECT_TRUE(GzipTestPasses(first));
  Unzipped read = Gunzip(first);
  EXPECT_TRUE(read.whole);
  EXPECT_EQ("<vca>1</vca><vca>2</vca>" + GetParam().firstAfter, read.text);
  // A file that got no document is gone.
  if (SizeOf(second) >= 0) {
    EXPECT_TRUE(GzipTestPasses(second));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MetadataLogDiskFullAtMinuteEnd,
    ::testing::Values(RoomAgainCase{"next_document",
                                    [](MetadataLogFile& log, const std::string& first, const std::string& second) {
                                      EXPECT_TRUE(log.Append(second.c_str(), "<vca>3</vca>"));
                                      EXPECT_EQ("<vca>3</vca>", Gunzip(second).text);
                                      // Ended by that document, not only by a close.
                                      EXPECT_TRUE(Gunzip(first).whole);
                                    },
                                    ""},
                      RoomAgainCase{"close", [](MetadataLogFile&, const std::string&, const std::string&) {}, ""},
                      // The clock was set back a minute.
                      RoomAgainCase{"same_minute_again",
                                    [](MetadataLogFile& log, const std::string& first, const std::string&) {
                                      EXPECT_TRUE(log.Append(first.c_str(), "<vca>3</vca>"));
                                      EXPECT_EQ("<vca>1</vca><vca>2</vca><vca>3</vca>", Gunzip(first).text);
                                    },
                                    "<vca>3</vca>"}),
    [](const auto& info) { return std::string(info.param.name); });

// A full minute's file whose end is still owed is replaced by a hard link to
// a file elsewhere: ending the member by name would cut that file back.
TEST(MetadataLogFile, AHardLinkAtTheNameOfAFileWhoseEndIsOwedIsLeftAlone) {
  TempDir dir;
  std::string first = dir.File("03_41.log.gz");
  std::string second = dir.File("03_42.log.gz");
  std::string elsewhere = dir.File("other.log.gz");
  MetadataLogFile log;
  ASSERT_TRUE(log.Append(first.c_str(), "<vca>1</vca>"));
  {
    FullDisk disk(SizeOf(first));
    EXPECT_FALSE(log.Append(first.c_str(), Noise(3000).c_str()));
    EXPECT_FALSE(log.Append(second.c_str(), Noise(3000).c_str()));
  }
  std::string other = Gzip(Noise(3000)) + Gzip("<vca>other</vca>");
  WriteFile(elsewhere, other);
  ASSERT_EQ(0, unlink(first.c_str()));
  ASSERT_EQ(0, link(elsewhere.c_str(), first.c_str()));
  EXPECT_TRUE(log.Append(second.c_str(), "<vca>3</vca>"));
  log.Close();
  EXPECT_TRUE(ReadFile(elsewhere) == other);
}


struct MovedInCase {
  const char* name;
  // The next minute's document is refused too: the end waits among the files
  // of ended minutes.
  bool minuteEndsWhileFull;
  // What comes once the disk has room again and an ordinary file has taken
  // the name of the full minute's file ("first"; "second" is the next
  // minute's).
  std::function<void(MetadataLogFile&, const std::string& first, const std::string& second)> then;
  const char* movedTo;  // where the ordinary file is found then: first + this
};

void PrintTo(const MovedInCase& c, std::ostream* out) { *out << c.name; }

class MetadataLogOwedEnd : public ::testing::TestWithParam<MovedInCase> {};

// The disk is full when a minute's file fails, and another program's file of
// one name is then moved to that minute's name: the end owed to the file the
// log left is never written to it. It keeps every byte, and the dropped end is
// said.
TEST_P(MetadataLogOwedEnd, IsNeverWrittenToAFileMovedToItsName) {
  TempDir dir;
  std::string first = dir.File("03_41.log.gz");
  std::string second = dir.File("03_42.log.gz");
  std::string report = dir.File("report.txt");
  MetadataLogFile log;
  ASSERT_TRUE(log.Append(first.c_str(), "<vca>1</vca>"));
  {
    // Not a byte more, not even the member's end.
    FullDisk disk(SizeOf(first));
    EXPECT_FALSE(log.Append(first.c_str(), Noise(3000).c_str()));
    if (GetParam().minuteEndsWhileFull) {
      EXPECT_FALSE(log.Append(second.c_str(), Noise(3000).c_str()));
    }
  }
  std::string ordinary = Noise(20000, 3);
  WriteFile(report, ordinary);
  ASSERT_EQ(0, rename(report.c_str(), first.c_str()));
  std::vector<std::string> messages = Holding(LoggedDuring([&] {
                                                GetParam().then(log, first, second);
                                                log.Close();
                                              }),
                                              first);
  EXPECT_TRUE(ReadFile(first + GetParam().movedTo) == ordinary);
  EXPECT_TRUE(AnyHolds(messages, "is not written there (another file has taken its name)"));
}

void NextMinute(MetadataLogFile& log, const std::string&, const std::string& second) {
  EXPECT_TRUE(log.Append(second.c_str(), "<vca>3</vca>"));
  EXPECT_EQ("<vca>3</vca>", Gunzip(second).text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MetadataLogOwedEnd,
    ::testing::Values(MovedInCase{"close", false, [](MetadataLogFile&, const std::string&, const std::string&) {}, ""},
                      MovedInCase{"next_minute", false, NextMinute, ""},
                      MovedInCase{"next_minute_after_the_minute_ended_while_full", true, NextMinute, ""},
                      // The ordinary file is no log: the minute's next document
                      // goes into a new file beside it.
                      MovedInCase{"same_minute_again", false,
                                  [](MetadataLogFile& log, const std::string& first, const std::string&) {
                                    EXPECT_TRUE(log.Append(first.c_str(), "<vca>3</vca>"));
                                    EXPECT_EQ("<vca>3</vca>", Gunzip(first).text);
                                  },
                                  ".damaged"}),
    [](const auto& info) { return std::string(info.param.name); });

struct GoneFromItsNameCase {
  const char* name;
  // Takes the file away from path; `moved` is a free name beside it.
  std::function<void(const std::string& path, const std::string& moved)> takeAway;
  bool linkSetAside;  // a symbolic link is left at path: kept as path.damaged
};

void PrintTo(const GoneFromItsNameCase& c, std::ostream* out) { *out << c.name; }

class MetadataLogOwedEndGone : public ::testing::TestWithParam<GoneFromItsNameCase> {};

// The file whose end a full disk left owed leaves its name before there is
// room again: the end is dropped, and the minute's next documents go into a
// new file at that name instead of being refused. A symbolic link put there
// is neither followed nor ended, it is set aside.
TEST_P(MetadataLogOwedEndGone, TheMinutesNextDocumentsGoIntoANewFile) {
  TempDir dir;
  std::string path = dir.File("03_41.log.gz");
  std::string moved = dir.File("moved.log.gz");
  MetadataLogFile log;
  ASSERT_TRUE(log.Append(path.c_str(), "<vca>1</vca>"));
  {
    // Not a byte more, not even the member's end.
    FullDisk disk(SizeOf(path));
    EXPECT_FALSE(log.Append(path.c_str(), Noise(3000).c_str()));
  }
  GetParam().takeAway(path, moved);
  EXPECT_TRUE(log.Append(path.c_str(), "<vca>2</vca>"));
  EXPECT_TRUE(log.Append(path.c_str(), "<vca>3</vca>"));
  log.Close();
  Unzipped read = Gunzip(path);
  EXPECT_EQ("<vca>2</vca><vca>3</vca>", read.text);
  EXPECT_TRUE(read.whole);
  struct stat aside = {};
  ASSERT_EQ(GetParam().linkSetAside ? 0 : -1, lstat((path + ".damaged").c_str(), &aside));
  if (GetParam().linkSetAside) {
    EXPECT_TRUE(S_ISLNK(aside.st_mode));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MetadataLogOwedEndGone,
    ::testing::Values(GoneFromItsNameCase{"removed",
                                          [](const std::string& path, const std::string&) {
                                            ASSERT_EQ(0, unlink(path.c_str()));
                                          },
                                          false},
                      GoneFromItsNameCase{"moved_away_for_a_symbolic_link",
                                          [](const std::string& path, const std::string& moved) {
                                            ASSERT_EQ(0, rename(path.c_str(), moved.c_str()));
                                            ASSERT_EQ(0, symlink(moved.c_str(), path.c_str()));
                                          },
                                          true}),
    [](const auto& info) { return std::string(info.param.name); });

// What a writer finds at a minute's name, as a listing of a folder: each
// entry's kind and what it holds.
std::map<std::string, std::string> Listing(const std::string& folder) {
  std::map<std::string, std::string> entries;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return entries;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    std::string path = folder + "/" + name;
    struct stat st = {};
    if (name == "." || name == ".." || lstat(path.c_str(), &st) != 0) continue;
    std::string mode = std::to_string(st.st_mode & 07777) + " ";
    if (S_ISREG(st.st_mode)) {
      entries[name] = "file " + mode + ReadFile(path);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t length = readlink(path.c_str(), target, sizeof target);
      entries[name] = "link to " + std::string(target, static_cast<size_t>(std::max<ssize_t>(length, 0)));
    } else if (S_ISDIR(st.st_mode)) {
      entries[name] = "folder " + mode + std::to_string(CountEntries(path));
    } else {
      entries[name] = "other " + mode;
    }
  }
  closedir(dir);
  return entries;
}

struct FoundEntryCase {
  const char* name;
  // Puts an entry at path; `elsewhere` is a folder outside the log.
  std::function<void(const std::string& path, const std::string& elsewhere)> place;
  const char* asideSuffix;  // the entry's name once set aside: path + suffix
  bool writerWithoutOverride = false;
};

void PrintTo(const FoundEntryCase& c, std::ostream* out) { *out << c.name; }

class MetadataLogFoundEntry : public ::testing::TestWithParam<FoundEntryCase> {};

// Whatever sits at a minute's name that is no log this writer can append to
// is kept, untouched, under a free name beside it, and said once; nothing
// elsewhere changes, no open blocks, and every document the writer reports
// stored reads back with gzip.
TEST_P(MetadataLogFoundEntry, IsSetAsideUntouchedAndEveryDocumentReadsBack) {
  TempDir dir;
  std::string hour = dir.File("09");
  std::string elsewhere = dir.File("elsewhere");
  ASSERT_EQ(0, mkdir(hour.c_str(), 0700));
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
  std::string path = hour + "/03_41.log.gz";
  GetParam().place(path, elsewhere);
  std::map<std::string, std::string> expected = Listing(hour);
  std::map<std::string, std::string> outside = Listing(elsewhere);
  std::string aside = "03_41.log.gz" + std::string(GetParam().asideSuffix);
  ASSERT_EQ(0u, expected.count(aside));
  expected[aside] = expected["03_41.log.gz"];
  std::vector<std::string> messages = Holding(LoggedDuring([&] {
                                                HangGuard guard(std::chrono::seconds(60), "appending to the minute");
                                                std::thread writer([&] {
                                                  if (GetParam().writerWithoutOverride) quorl_test::WithoutPermissionOverride();
                                                  MetadataLogFile log;
                                                  for (const char* document : {"<vca>3</vca>", "<vca>4</vca>"})
                                                    EXPECT_TRUE(log.Append(path.c_str(), document));
                                                  log.Close();
                                                });
                                                writer.join();
                                              }),
                                              path);
  ASSERT_EQ(1u, messages.size());
  EXPECT_NE(std::string::npos, messages[0].find("kept as " + hour + "/" + aside)) << messages[0];
  EXPECT_TRUE(GzipTestPasses(path));
  EXPECT_EQ("<vca>3</vca><vca>4</vca>", Gunzip(path).text);
  std::map<std::string, std::string> found = Listing(hour);
  found.erase("03_41.log.gz");
  expected.erase("03_41.log.gz");
  EXPECT_EQ(expected, found);
  EXPECT_EQ(outside, Listing(elsewhere));
}

// A member whose writer was killed: no trailer.
std::string CutLog() {
  std::string whole = Gzip("<vca>1</vca>");
  return whole.substr(0, whole.size() - 10);
}

// An older writer's member without end with a member appended after it: no
// cut can mend it.
std::string Damaged() { return CutLog() + Gzip("<vca>2</vca>"); }

INSTANTIATE_TEST_SUITE_P(
    Table, MetadataLogFoundEntry,
    ::testing::Values(
        FoundEntryCase{"damaged", [](const std::string& path, const std::string&) { WriteFile(path, Damaged()); },
                       ".damaged"},
        // A crash loop within the minute kept damaged files of it already.
        FoundEntryCase{"damaged_again",
                       [](const std::string& path, const std::string&) {
                         WriteFile(path, Damaged());
                         WriteFile(path + ".damaged", "earlier");
                         WriteFile(path + ".damaged.1", "earlier still");
                       },
                       ".damaged.2"},
        // Not what this log leaves (its documents end at flush points):
        // cut back to its last whole document, nothing would be left.
        FoundEntryCase{"gzip_cut_short_without_a_flush_point",
                       [](const std::string& path, const std::string&) {
                         std::string whole = Gzip(Noise(20000));
                         WriteFile(path, whole.substr(0, whole.size() / 2));
                       },
                       ".damaged"},
        FoundEntryCase{"fifo", [](const std::string& path, const std::string&) { mkfifo(path.c_str(), 0600); },
                       ".damaged"},
        // Pointing at a log cut short elsewhere, which a writer following
        // the link would cut back and append to.
        FoundEntryCase{"symbolic_link",
                       [](const std::string& path, const std::string& elsewhere) {
                         WriteFile(elsewhere + "/other.log.gz", CutLog());
                         symlink((elsewhere + "/other.log.gz").c_str(), path.c_str());
                       },
                       ".damaged"},
        // The same log by another name: cut back and appended to through
        // it, the file elsewhere would change.
        FoundEntryCase{"hard_link",
                       [](const std::string& path, const std::string& elsewhere) {
                         WriteFile(elsewhere + "/other.log.gz", CutLog());
                         link((elsewhere + "/other.log.gz").c_str(), path.c_str());
                       },
                       ".damaged"},
        FoundEntryCase{"folder",
                       [](const std::string& path, const std::string&) {
                         mkdir(path.c_str(), 0700);
                         WriteFile(path + "/inside", "kept");
                       },
                       ".damaged"},
        FoundEntryCase{"unreadable",
                       [](const std::string& path, const std::string&) {
                         WriteFile(path, Gzip("<vca>0</vca>"));
                         chmod(path.c_str(), 0);
                       },
                       ".damaged", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes the calling thread has read from files, sockets and pipes.
unsigned long long BytesReadByThisThread() {
  std::string io = ReadFile("/proc/thread-self/io");
  size_t at = io.find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

struct UnmovableCase {
  const char* name;
  // Keeps what sits at path from being moved aside; undone by `undo`.
  std::function<void(const std::string& path, const std::string& hour)> block;
  std::function<void(const std::string& hour)> undo;
  bool writerWithoutOverride = false;
};

void PrintTo(const UnmovableCase& c, std::ostream* out) { *out << c.name; }

class MetadataLogUnmovableEntry : public ::testing::TestWithParam<UnmovableCase> {};

// A damaged file that cannot be moved aside refuses its minute's documents:
// it is read once, said once, left as it is, and the next minute's file
// takes documents again.
TEST_P(MetadataLogUnmovableEntry, IsExaminedOnceForItsMinute) {
  TempDir dir;
  std::string hour = dir.File("09");
  ASSERT_EQ(0, mkdir(hour.c_str(), 0700));
  std::string path = hour + "/03_41.log.gz";
  std::string next = hour + "/03_42.log.gz";
  // Read to its end before the damage shows.
  std::string damaged = Gzip(Noise(2 << 20)) + "no gzip member";
  WriteFile(path, damaged);
  GetParam().block(path, hour);
  std::map<std::string, std::string> before = Listing(hour);
  unsigned long long firstRead = 0, laterRead = 0;
  std::vector<std::string> messages = Holding(LoggedDuring([&] {
                                                std::thread writer([&] {
                                                  if (GetParam().writerWithoutOverride) WithoutPermissionOverride();
                                                  MetadataLogFile log;
                                                  unsigned long long start = BytesReadByThisThread();
                                                  EXPECT_FALSE(log.Append(path.c_str(), "<vca>3</vca>"));
                                                  unsigned long long between = BytesReadByThisThread();
                                                  for (const char* document : {"<vca>4</vca>", "<vca>5</vca>"})
                                                    EXPECT_FALSE(log.Append(path.c_str(), document));
                                                  firstRead = between - start;
                                                  laterRead = BytesReadByThisThread() - between;
                                                  GetParam().undo(hour);
                                                  EXPECT_TRUE(log.Append(next.c_str(), "<vca>6</vca>"));
                                                });
                                                writer.join();
                                              }),
                                              path);
  EXPECT_EQ(1u, messages.size());
  // What was read first shows what a second look would cost.
  EXPECT_GE(firstRead, damaged.size());
  EXPECT_LT(laterRead, 4096u);
  EXPECT_TRUE(ReadFile(path) == damaged);
  std::map<std::string, std::string> after = Listing(hour);
  for (const char* name : {"03_41.log.gz", "03_42.log.gz"}) {
    before.erase(name);
    after.erase(name);
  }
  EXPECT_EQ(before, after);
  EXPECT_EQ("<vca>6</vca>", Gunzip(next).text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MetadataLogUnmovableEntry,
    ::testing::Values(UnmovableCase{"every_name_taken",
                                    [](const std::string& path, const std::string&) {
                                      WriteFile(path + ".damaged", "kept");
                                      for (int n = 1; n <= 100; ++n)
                                        WriteFile(path + ".damaged." + std::to_string(n), "kept");
                                    },
                                    [](const std::string&) {}},
                      UnmovableCase{"folder_refuses_the_rename",
                                    [](const std::string&, const std::string& hour) { chmod(hour.c_str(), 0500); },
                                    [](const std::string& hour) { chmod(hour.c_str(), 0700); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
