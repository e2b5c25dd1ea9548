/*
 * Exercises CRmDir removals on real trees: recursive and files-only modes, exclusion lists that
 * make a job walk the tree entry by entry, links and mounts that must not be crossed, and refusals
 * of the root and of relative paths. Background jobs sit in the shared slot table
 * c_arrPendingOperations under c_oLock, so tests count filled slots to see when every job has let
 * go, and end jobs with WaitForPending, CancelPending and CancelJobsSharing. Some tests starve the
 * process of threads or descriptors, or confine a child with chroot, to reach paths a normal run
 * never takes.
 */
#include "Common/RmDir.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/Wait.h"
#include "support/HangGuard.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::HangGuard;
using quorl_test::TempDir;

constexpr int kPriority = 3;

// lstat does not follow links, so a link counts as existing whether or not its target does.
bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// Counts non-null slots while holding c_oLock, the same lock the tests take when they fill slots
// by hand; a job counts until its slot is cleared.
int PendingJobs() {
  CAutoLock lock(CRmDir::c_oLock, TRUE);
  int pending = 0;
  for (CRmDir* job : CRmDir::c_arrPendingOperations) pending += job != nullptr;
  return pending;
}

// Polls every 5 ms and gives false once the condition is still unmet after the deadline, 10
// seconds by default.
template <class Condition>
bool WaitUntil(Condition condition, int timeoutMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs on the caller's thread (fifth argument 0) with no stop event, no thread handle and no
// throttling (eighth argument 0), so the removal is done when RmDir returns.
void Remove(const std::string& path, int recursive, int filesOnly, const char* exclusions = nullptr) {
  CRmDir::RmDir(path.c_str(), nullptr, recursive, filesOnly, 0, kPriority, nullptr, 0, exclusions);
}

// A tree with awkward names and links that point out of it.
class Tree : public ::testing::Test {
 protected:
  // The names cover a space, both kinds of quote, a leading dash and a leading dot; the two links
  // point into m_outside, whose file TearDown checks.
  void SetUp() override {
    m_root = m_dir.File("root dir");
    for (const char* sub : {"", "/sub", "/sub/deeper"}) mkdir((m_root + sub).c_str(), 0700);
    for (const char* name : {"/plain", "/name with space", "/it's \"quoted\"", "/-leading", "/.hidden",
                             "/sub/f", "/sub/deeper/g"})
      quorl_test::WriteFile(m_root + name, "data");
    quorl_test::WriteFile(m_outside.File("precious"), "keep");
    symlink(m_outside.path().c_str(), (m_root + "/outdir").c_str());
    symlink(m_outside.File("precious").c_str(), (m_root + "/outfile").c_str());
  }
  // Every test must leave the linked-to file intact and no job in a slot.
  void TearDown() override {
    EXPECT_EQ("keep", quorl_test::ReadFile(m_outside.File("precious")));
    EXPECT_EQ(0, PendingJobs());
  }

  TempDir m_dir;
  TempDir m_outside;
  std::string m_root;
};

// The links go with the tree, while their targets survive.
TEST_F(Tree, RecursiveRemovesEverythingButWhatLinksPointTo) {
  Remove(m_root, 1, 0);
  EXPECT_FALSE(Exists(m_root));
}

TEST_F(Tree, FilesOnlyRecursiveKeepsEveryDirectory) {
  Remove(m_root, 1, 1);
  for (const char* dir : {"", "/sub", "/sub/deeper"}) EXPECT_TRUE(Exists(m_root + dir)) << dir;
  for (const char* file : {"/plain", "/name with space", "/it's \"quoted\"", "/-leading", "/.hidden", "/sub/f",
                           "/sub/deeper/g"})
    EXPECT_FALSE(Exists(m_root + file)) << file;
}

// Both links are removed as entries of the directory, not followed; the dot-named file and
// everything below sub stay.
TEST_F(Tree, FilesOnlyRemovesWhatIsDirectlyInside) {
  Remove(m_root, 0, 1);
  for (const char* gone : {"/plain", "/name with space", "/it's \"quoted\"", "/-leading", "/outdir", "/outfile"})
    EXPECT_FALSE(Exists(m_root + gone)) << gone;
  for (const char* kept : {"/.hidden", "/sub/f", "/sub/deeper/g"}) EXPECT_TRUE(Exists(m_root + kept)) << kept;
}

// A non-empty directory is left in place and logged; even with a trailing "/" deeper stays until g
// is gone, and then it is removed.
TEST_F(Tree, NonRecursiveRemovesOnlyAnEmptyDirectory) {
  quorl_test::StdoutCapture out;
  Remove(m_root, 0, 0);
  EXPECT_TRUE(Exists(m_root));
  EXPECT_NE(std::string::npos, out.Finish().find("Could not rmdir: " + m_root));
  Remove(m_root + "/sub/deeper/", 0, 0);
  EXPECT_TRUE(Exists(m_root + "/sub/deeper"));
  unlink((m_root + "/sub/deeper/g").c_str());
  Remove(m_root + "/sub/deeper", 0, 0);
  EXPECT_FALSE(Exists(m_root + "/sub/deeper"));
}

// The list "none" names nothing in this tree, so the job walks it entry by entry yet excludes
// nothing.
TEST_F(Tree, WalkRemovesLinksWithoutEnteringThem) {
  Remove(m_root, 1, 0, "none");
  EXPECT_FALSE(Exists(m_root + "/outdir"));
  EXPECT_FALSE(Exists(m_root + "/sub"));
  // Names that begin with a dot are never listed, so their directory stays.
  EXPECT_TRUE(Exists(m_root + "/.hidden"));
  EXPECT_EQ(0, quorl_test::CountEntries(m_root));
}

// The list is split at the semicolon, and an entry with either name is kept with all its contents
// at any depth; a/b holds nothing excluded and goes.
TEST(Exclusions, NamedEntriesStayAtEveryDepth) {
  TempDir dir;
  std::string root = dir.File("r");
  for (const char* sub : {"", "/logs", "/a", "/a/logs", "/a/b", "/a/keep"}) mkdir((root + sub).c_str(), 0700);
  for (const char* file : {"/keep", "/f", "/logs/x", "/a/f", "/a/logs/y", "/a/b/z", "/a/keep/w"})
    quorl_test::WriteFile(root + file, "data");
  Remove(root, 1, 0, "keep;logs");
  for (const char* kept : {"/keep", "/logs/x", "/a/logs/y", "/a/keep/w"}) EXPECT_TRUE(Exists(root + kept)) << kept;
  for (const char* gone : {"/f", "/a/f", "/a/b"}) EXPECT_FALSE(Exists(root + gone)) << gone;
}

// The directories named [ab] and * are removed as themselves, while a and b, which those names
// would match as patterns, keep their excluded files.
TEST(Exclusions, WildcardCharactersInNamesAreLiteral) {
  TempDir dir;
  std::string root = dir.File("r");
  for (const char* sub : {"", "/[ab]", "/a", "/*", "/b"}) mkdir((root + sub).c_str(), 0700);
  for (const char* file : {"/[ab]/f", "/a/keep", "/*/g", "/b/keep"}) quorl_test::WriteFile(root + file, "x");
  Remove(root, 1, 0, "keep");
  EXPECT_FALSE(Exists(root + "/[ab]"));
  EXPECT_FALSE(Exists(root + "/*"));
  EXPECT_TRUE(Exists(root + "/a/keep"));
  EXPECT_TRUE(Exists(root + "/b/keep"));
}

// A chain of 1000 nested directories removed by a worker job (fifth argument 1), with a walk
// forced by the exclusion list.
TEST(Exclusions, DeepTreeOnAWorker) {
  HangGuard guard(std::chrono::seconds(60), "the removal of a deep tree");
  TempDir dir;
  std::string root = dir.File("r");
  std::string path = root;
  ASSERT_EQ(0, mkdir(root.c_str(), 0700));
  for (int depth = 0; depth < 1000; ++depth) {
    path += "/d";
    ASSERT_EQ(0, mkdir(path.c_str(), 0700)) << depth;
  }
  quorl_test::WriteFile(path + "/f", "x");
  ASSERT_TRUE(Exists(path + "/f"));
  CRmDir::RmDir(root.c_str(), nullptr, 1, 0, 1, kPriority, nullptr, 0, "keep");
  CRmDir::WaitForPending();
  EXPECT_FALSE(Exists(root));
  // The slot count is polled instead of checked once WaitForPending returns.
  EXPECT_TRUE(WaitUntil([] { return PendingJobs() == 0; }));
}

// A job's thread ends on its own once the job is done: nothing has to join
// it (it keeps a host's unload of the library waiting for nothing).
TEST(WorkerJobs, ThreadsEndOnceTheirJobsAreDone) {
  HangGuard guard(std::chrono::seconds(60), "waiting for removal workers");
  TempDir dir;
  // The thread count before any job is the baseline each round must return to, so one leftover
  // thread per job would show within twenty rounds.
  int before = quorl_test::ThreadCount();
  for (int round = 0; round < 20; ++round) {
    std::string root = dir.File("w" + std::to_string(round));
    ASSERT_EQ(0, mkdir(root.c_str(), 0700));
    quorl_test::WriteFile(root + "/f", "x");
    CRmDir::RmDir(root.c_str(), nullptr, 1, 0, 1, kPriority, nullptr, 0, nullptr);
    CRmDir::WaitForPending();
    EXPECT_FALSE(Exists(root));
    ASSERT_TRUE(WaitUntil([&] { return quorl_test::ThreadCount() == before; })) << "round " << round;
  }
}

// Counts the process's open descriptors whose link target is an eventfd.
int EventDescriptors() {
  int events = 0;
  for (const auto& [fd, target] : quorl_test::OwnDescriptors()) events += target == "anon_inode:[eventfd]";
  return events;
}

// A background job whose thread cannot start (a machine out of threads) is
// dropped at once, whether it made its own stop event or was given one:
// nothing is left for a wait or a cancel, and its events are closed.
TEST(WorkerJobs, JobWithoutAThreadIsDroppedAtOnce) {
  HangGuard guard(std::chrono::seconds(60), "waiting for jobs that got no thread");
  TempDir dir;
  mkdir(dir.File("d").c_str(), 0700);
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  int events = EventDescriptors();
  {
    // No thread can be started while this object lives, so both requests, one with the caller's
    // stop event and one without, get no worker.
    quorl_test::LackingForAWhile noThreads(quorl_test::Lacking::kThread);
    quorl_test::StdoutCapture out;
    for (HANDLE jobStop : {stop, static_cast<HANDLE>(nullptr)})
      CRmDir::RmDir(dir.File("d").c_str(), jobStop, 1, 0, 1, kPriority, nullptr, 0, nullptr);
    out.Finish();
  }
  ASSERT_EQ(0, PendingJobs());
  EXPECT_EQ(events, EventDescriptors());
  // A bound of nothing: true only when no job is left to wait for.
  EXPECT_TRUE(CRmDir::CancelJobsSharing(stop, 0));
  CRmDir::WaitForPending();
  // Neither job ran, so the directory is still there.
  EXPECT_TRUE(Exists(dir.File("d")));
  CloseHandle(stop);
}

// A background job whose stop event is set ends its direct removal (no
// exclusions) at once: whoever cancels it does not wait for a whole tree.
class StoppedDirectRemoval : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(StoppedDirectRemoval, RemovesNothing) {
  TempDir dir;
  std::string root = dir.File("r");
  mkdir(root.c_str(), 0700);
  mkdir((root + "/sub").c_str(), 0700);
  for (const char* file : {"/a", "/b", "/sub/c"}) quorl_test::WriteFile(root + file, "x");
  // The event is manual-reset and created already set, so the job sees the stop before it removes
  // anything.
  HANDLE stop = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  auto [recursive, filesOnly] = GetParam();
  CRmDir::RmDir(root.c_str(), stop, recursive, filesOnly, 1, kPriority, nullptr, 0, nullptr);
  CRmDir::WaitForPending();
  for (const char* file : {"/a", "/b", "/sub/c"}) EXPECT_TRUE(Exists(root + file)) << file;
  CloseHandle(stop);
}

// Covers recursive, recursive files-only and non-recursive files-only direct removals.
INSTANTIATE_TEST_SUITE_P(RecursiveAndFilesOnly, StoppedDirectRemoval,
                         ::testing::Values(std::make_tuple(1, 0), std::make_tuple(1, 1), std::make_tuple(0, 1)));

// A walked files-only removal also leaves every directory, and the excluded file stays.
TEST(Exclusions, FilesOnlyWalkKeepsDirectories) {
  TempDir dir;
  std::string root = dir.File("r");
  mkdir(root.c_str(), 0700);
  mkdir((root + "/sub").c_str(), 0700);
  quorl_test::WriteFile(root + "/sub/f", "x");
  quorl_test::WriteFile(root + "/keep", "x");
  Remove(root, 1, 1, "keep");
  EXPECT_TRUE(Exists(root + "/sub"));
  EXPECT_FALSE(Exists(root + "/sub/f"));
  EXPECT_TRUE(Exists(root + "/keep"));
}

// None of these requests leaves a job in a slot, and the thread pointer sent with the overlong
// path keeps its value.
TEST(RmDirRequests, RootAndBadPathsAreRefused) {
  quorl_test::StdoutCapture out;
  HANDLE thread = reinterpret_cast<HANDLE>(1);
  CRmDir::RmDir("/", nullptr, 1, 0, 0, kPriority, nullptr, 0, nullptr);
  CRmDir::RmDir("", nullptr, 1, 0, 0, kPriority, nullptr, 0, nullptr);
  CRmDir::RmDir(nullptr, nullptr, 1, 0, 0, kPriority, nullptr, 0, nullptr);
  std::string tooLong(5000, 'a');
  CRmDir::RmDir(tooLong.c_str(), nullptr, 1, 0, 0, kPriority, &thread, 0, nullptr);
  std::string logged = out.Finish();
  EXPECT_NE(std::string::npos, logged.find("Error: Try to delete the / file system"));
  EXPECT_NE(std::string::npos, logged.find("phThread not supported yet"));
  EXPECT_EQ(reinterpret_cast<HANDLE>(1), thread);
  EXPECT_EQ(0, PendingJobs());
}

// A job run on the caller's thread sets the thread handle to null and has removed the directory by
// the time RmDir returns.
TEST(RmDirRequests, JobOnTheCallersThreadClearsTheThreadHandle) {
  TempDir dir;
  mkdir(dir.File("d").c_str(), 0700);
  HANDLE thread = reinterpret_cast<HANDLE>(1);
  quorl_test::StdoutCapture out;
  CRmDir::RmDir(dir.File("d").c_str(), nullptr, 1, 0, 0, kPriority, &thread, 0, nullptr);
  out.Finish();
  EXPECT_EQ(nullptr, thread);
  EXPECT_FALSE(Exists(dir.File("d")));
}

// Made while no descriptor is free, a job has neither its stop nor its done
// event: it could be neither stopped nor waited for, so it does not run (it
// handed the event layer handles that were never made); a later request
// removes the directory. A stop event of the caller's own is duplicated
// without a descriptor, so that job lacks only its done event, and does not
// run either.
class JobWithoutItsEvents : public ::testing::TestWithParam<bool> {};

TEST_P(JobWithoutItsEvents, DoesNotRun) {
  SKIP_IF_DESCRIPTORS_CANNOT_RUN_OUT();
  TempDir dir;
  mkdir(dir.File("d").c_str(), 0700);
  HANDLE stop = GetParam() ? CreateEvent(nullptr, TRUE, FALSE, nullptr) : nullptr;
  quorl_test::StdoutCapture out;
  {
    // No descriptor can be opened while this object lives, so the job's events cannot be made.
    quorl_test::DescriptorsExhausted exhausted;
    CRmDir::RmDir(dir.File("d").c_str(), stop, 1, 0, 0, kPriority, nullptr, 0, nullptr);
  }
  if (stop) CloseHandle(stop);
  std::string logged = out.Finish();
  EXPECT_TRUE(Exists(dir.File("d")));
  EXPECT_EQ(0, PendingJobs());
  // Neither message may appear, which shows the job never passed its unmade events on.
  EXPECT_EQ(std::string::npos, logged.find("bad handle")) << logged;
  EXPECT_EQ(std::string::npos, logged.find("QUORL Ignored Assert")) << logged;
  // Once descriptors are back, the same request removes the directory.
  Remove(dir.File("d"), 1, 0);
  EXPECT_FALSE(Exists(dir.File("d")));
}

INSTANTIATE_TEST_SUITE_P(StopEvent, JobWithoutItsEvents, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "CallersOwn" : "None"); });

// One dummy job fills every slot, so the next request finds none free and is dropped with the
// directory still there.
TEST(RmDirRequests, RequestIsDroppedWhileEverySlotIsTaken) {
  TempDir dir;
  mkdir(dir.File("d").c_str(), 0700);
  // The dummy is never started; it only occupies slots.
  auto* holder = new CRmDir(0, "unused", nullptr, 0, 0, 0, kPriority, nullptr, 0, nullptr);
  {
    CAutoLock lock(CRmDir::c_oLock, TRUE);
    for (CRmDir*& slot : CRmDir::c_arrPendingOperations) slot = holder;
  }
  Remove(dir.File("d"), 1, 0);
  EXPECT_TRUE(Exists(dir.File("d")));
  {
    CAutoLock lock(CRmDir::c_oLock, TRUE);
    // Slots are emptied before the delete, so none points at freed memory.
    for (CRmDir*& slot : CRmDir::c_arrPendingOperations) slot = nullptr;
  }
  delete holder;
  Remove(dir.File("d"), 1, 0);
  EXPECT_FALSE(Exists(dir.File("d")));
}

TEST(RmDirRequests, BackgroundJobsRunAndFreeTheirSlots) {
  HangGuard guard(std::chrono::seconds(60), "waiting for background removals");
  TempDir dir;
  std::vector<std::string> trees;
  for (int i = 0; i < 8; ++i) {
    trees.push_back(dir.File("t" + std::to_string(i)));
    mkdir(trees.back().c_str(), 0700);
    quorl_test::WriteFile(trees.back() + "/f", "x");
    // Eight worker jobs alternate between a direct removal and a walk with the "none" list.
    CRmDir::RmDir(trees.back().c_str(), nullptr, 1, 0, 1, kPriority, nullptr, 0, i % 2 ? "none" : nullptr);
  }
  CRmDir::WaitForPending();
  for (const std::string& tree : trees) EXPECT_FALSE(Exists(tree)) << tree;
  EXPECT_TRUE(WaitUntil([] { return PendingJobs() == 0; }));
}

// Every spelling of the root, and relative paths, run in a child process
// confined to a scratch root, so that a removal that got through empties only
// that scratch root.
TEST(RmDirRequests, NoSpellingOfTheRootOrRelativePathIsRemoved) {
  HangGuard guard(std::chrono::seconds(60), "the confined removals");
  TempDir root;
  for (const char* dir : {"/opt", "/opt/a", "/victim"}) mkdir((root.path() + dir).c_str(), 0700);
  for (const char* file : {"/top", "/opt/f", "/opt/a/g", "/victim/h"}) quorl_test::WriteFile(root.path() + file, "x");
  // The child works under chroot, so a removal that got through can empty only the scratch tree;
  // exit code 2 means it could not change its root, and the test is skipped.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chroot(root.path().c_str()) != 0 || chdir("/") != 0) _exit(2);
    // Each path is a spelling of the root or a relative path, and each is tried both directly and
    // walked.
    for (const char* path : {"/", "//", "/./", "/.", "/opt/..", "/opt/../", "/opt/a/../..", "/opt/a/..", "/opt/.",
                             "victim", "./victim", "victim/../opt"}) {
      for (const char* exclusions : {static_cast<const char*>(nullptr), "none"})
        CRmDir::RmDir(path, nullptr, 1, 0, 0, kPriority, nullptr, 0, exclusions);
    }
    // _exit leaves the child without running the parent's exit handlers or gtest's teardown.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) GTEST_SKIP() << "needs the right to change the root";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const char* file : {"/top", "/opt/f", "/opt/a/g", "/victim/h"}) EXPECT_TRUE(Exists(root.path() + file)) << file;
}

TEST(RmDirRequests, RootSpellingsAreLoggedAsTheRoot) {
  quorl_test::StdoutCapture out;
  // Each spelling must give exactly one root message, so each one was recognised as the root.
  for (const char* path : {"//", "/./", "/tmp/.."}) CRmDir::RmDir(path, nullptr, 0, 0, 0, kPriority, nullptr, 0, nullptr);
  std::string logged = out.Finish();
  size_t count = 0;
  for (size_t at = logged.find("Error: Try to delete the / file system"); at != std::string::npos;
       at = logged.find("Error: Try to delete the / file system", at + 1))
    ++count;
  EXPECT_EQ(3u, count) << logged;
  EXPECT_EQ(0, PendingJobs());
}

// A link in the path's place, with or without a trailing "/", is removed and
// never followed, whether the tree is walked or removed directly.
class LinkInPlace : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(LinkInPlace, OnlyTheLinkGoes) {
  TempDir dir, target;
  quorl_test::WriteFile(target.File("precious"), "keep");
  std::string link = dir.File("link");
  ASSERT_EQ(0, symlink(target.path().c_str(), link.c_str()));
  // A trailing "/" or "//" after a link name normally resolves to the target directory; either
  // way, only the link may go, walked or direct.
  Remove(link + std::get<0>(GetParam()), 1, 0, std::get<1>(GetParam()));
  EXPECT_FALSE(Exists(link));
  EXPECT_EQ("keep", quorl_test::ReadFile(target.File("precious")));
}

INSTANTIATE_TEST_SUITE_P(Spellings, LinkInPlace,
                         ::testing::Combine(::testing::Values("", "/", "//"),
                                            ::testing::Values(static_cast<const char*>(nullptr), "none")));

// A file system mounted inside the tree keeps its contents.
class MountInside : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    m_root = m_dir.File("r");
    for (const char* sub : {"", "/sub", "/mnt"}) mkdir((m_root + sub).c_str(), 0700);
    // A tmpfs at mnt is a separate file system inside the tree; if the mount fails the ASSERT ends
    // SetUp with m_mounted false, and TearDown unmounts nothing.
    ASSERT_EQ(0, mount("tmpfs", (m_root + "/mnt").c_str(), "tmpfs", 0, "mode=0700"));
    m_mounted = true;
    quorl_test::WriteFile(m_root + "/mnt/other", "keep");
    quorl_test::WriteFile(m_root + "/sub/f", "x");
  }
  void TearDown() override {
    // MNT_DETACH detaches the mount even while it is still busy.
    if (m_mounted) umount2((m_root + "/mnt").c_str(), MNT_DETACH);
  }
  TempDir m_dir;
  std::string m_root;
  bool m_mounted = false;
};

TEST_P(MountInside, IsNotCrossed) {
  // The first pass removes sub but not what is on the mount; the files-only second pass must not
  // cross into it either.
  Remove(m_root, 1, 0, GetParam());
  EXPECT_EQ("keep", quorl_test::ReadFile(m_root + "/mnt/other"));
  EXPECT_FALSE(Exists(m_root + "/sub"));
  Remove(m_root, 1, 1, GetParam());
  EXPECT_EQ("keep", quorl_test::ReadFile(m_root + "/mnt/other"));
}

INSTANTIATE_TEST_SUITE_P(DirectAndWalked, MountInside,
                         ::testing::Values(static_cast<const char*>(nullptr), "none"));

// 17 files of 1,000 bytes under a throttle of 1 byte per millisecond: the job
// owes about 16 seconds after the 16th file.
class Throttled : public ::testing::Test {
 protected:
  // Seventeen 1000-byte files named f00 to f16.
  std::string MakeTree(const std::string& name) {
    std::string root = m_dir.File(name);
    mkdir(root.c_str(), 0700);
    for (int i = 0; i < 17; ++i) {
      char file[16];
      snprintf(file, sizeof file, "/f%02d", i);
      quorl_test::WriteFile(root + file, std::string(1000, 'x'));
    }
    return root;
  }
  // A worker job (fifth argument 1), throttled (eighth argument 1), walked with the "none" list.
  static void Start(const std::string& root, HANDLE stopEvent) {
    CRmDir::RmDir(root.c_str(), stopEvent, 1, 0, 1, kPriority, nullptr, 1, "none");
  }
  // Every test must end with each job out of its slot.
  void TearDown() override { EXPECT_TRUE(WaitUntil([] { return PendingJobs() == 0; })); }
  // The waits for pending jobs end within this.
  HangGuard m_guard{std::chrono::seconds(60), "a throttled removal test"};
  TempDir m_dir;
};

TEST_F(Throttled, StopEventEndsTheWaitAndTheWalk) {
  std::string root = MakeTree("t");
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  Start(root, stop);
  // One entry left means sixteen files are gone and the job is paying its debt before the last
  // one.
  ASSERT_TRUE(WaitUntil([&] { return quorl_test::CountEntries(root) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Exists(root + "/f16"));
  EXPECT_EQ(1, PendingJobs());
  SetEvent(stop);
  // Eight seconds is half the owed wait, so ending in time shows the stop cut the wait short.
  EXPECT_TRUE(WaitUntil([] { return PendingJobs() == 0; }, 8000));
  // The last file stays, since the stop also ends the walk.
  EXPECT_TRUE(Exists(root + "/f16"));
  CloseHandle(stop);
}

TEST_F(Throttled, CancelPendingReturnsWhenEveryJobIsDone) {
  std::vector<std::string> roots = {MakeTree("a"), MakeTree("b"), MakeTree("c")};
  for (const std::string& root : roots) Start(root, nullptr);
  for (const std::string& root : roots) ASSERT_TRUE(WaitUntil([&] { return quorl_test::CountEntries(root) == 1; }));
  auto started = std::chrono::steady_clock::now();
  // All three jobs owe about 16 seconds, so returning within 8 shows CancelPending ended their
  // waits.
  CRmDir::CancelPending();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  for (const std::string& root : roots) EXPECT_TRUE(Exists(root + "/f16")) << root;
}

TEST_F(Throttled, CancellingJobsOfOneStopEventLeavesOthersRunning) {
  std::string mine = MakeTree("mine"), other = MakeTree("other");
  HANDLE myStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE otherStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  Start(mine, myStop);
  Start(other, otherStop);
  for (const std::string& root : {mine, other}) ASSERT_TRUE(WaitUntil([&] { return quorl_test::CountEntries(root) == 1; }));
  // Only jobs whose stop event is myStop are cancelled, and the call returns true within its
  // 30-second bound; the other job keeps its slot and its event stays unset.
  EXPECT_TRUE(CRmDir::CancelJobsSharing(myStop, 30000));
  EXPECT_EQ(1, PendingJobs());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(otherStop, 0));
  // Setting the other stop lets that job end, so TearDown finds every slot empty.
  SetEvent(otherStop);
  for (HANDLE stop : {myStop, otherStop}) CloseHandle(stop);
}

TEST_F(Throttled, DisabledThrottlingDoesNotWait) {
  std::string root = MakeTree("t");
  CRmDir* job;
  {
    CAutoLock lock(CRmDir::c_oLock, TRUE);
    job = new CRmDir(0, root.c_str(), nullptr, 1, 0, 0, kPriority, nullptr, 1, "none");
    // The job is built and put in slot 0 by hand, under the lock, so it can be started on this
    // thread.
    CRmDir::c_arrPendingOperations[0] = job;
  }
  // Only the low 32 bits of DisableThrottling's result are compared, and they must be 1.
  EXPECT_EQ(1u, job->DisableThrottling() & 0xFFFFFFFFu);
  auto started = std::chrono::steady_clock::now();
  // StartRmDir runs the job on this thread; with throttling off, all 17 files go without the
  // 16-second debt.
  job->StartRmDir();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  EXPECT_FALSE(Exists(root));
}

}  // namespace
