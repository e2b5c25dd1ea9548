/*
 * Checks the directory side of the VFS layer against a real temporary folder: creating whole paths
 * level by level, the modes new levels get, existence checks, removal, selective deletion and
 * wildcard listing. Removal and deletion may still be pending when the call returns, so those
 * tests call CRmDir::WaitForPending before they look at the disk. Each listing that returns a
 * handle is ended with VFSFindClose.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "ATLFileSystem/VFSApi.h"
#include "Common/RmDir.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::StdoutCapture;
using quorl_test::TempDir;
using quorl_test::WriteFile;

// Keeps only the permission bits (mask 0777), so file type bits take no part in mode comparisons;
// a failed stat is reported as a test failure and returns 0 from the zeroed struct.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

// umask can only be read by setting it, so the old mask is put straight back; with a mask of 022
// the first test expects 0760 & ~022 = 0740 on each new level.
mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

TEST(VFSDirectories, CreatesMissingLevelsOfAPathWithTrailingSlash) {
  TempDir dir;
  std::string second = dir.path() + "/second";
  std::string third = second + "/third";
  // The trailing slash must not create an empty last level, and both missing levels come from this
  // one call.
  ASSERT_EQ(VFSCreateDirectory((third + "/").c_str(), nullptr), 1);
  EXPECT_EQ(VFSDirExists(third.c_str()), 1);
  const mode_t expected = 0760 & ~CurrentUmask();
  EXPECT_EQ(ModeOf(second), expected);
  EXPECT_EQ(ModeOf(third), expected);
}

TEST(VFSDirectories, ExistingDirectoryIsSuccess) {
  TempDir dir;
  EXPECT_EQ(VFSCreateDirectory(dir.path().c_str(), nullptr), 1);
  EXPECT_EQ(VFSCreateNestedDirectory(dir.path().c_str(), nullptr), 1);
}

TEST(VFSDirectories, LevelThatIsAFileFails) {
  TempDir dir;
  WriteFile(dir.File("plain"), "x");
  // A plain file in the middle of the path stops creation, and a null path gives 0 as well.
  EXPECT_EQ(VFSCreateDirectory((dir.File("plain") + "/below/deeper").c_str(), nullptr), 0);
  EXPECT_EQ(VFSCreateDirectory(nullptr, nullptr), 0);
}

TEST(VFSDirectories, SecurityAttributesAreLoggedAndIgnored) {
  TempDir dir;
  SECURITY_ATTRIBUTES attributes{};
  StdoutCapture capture;
  EXPECT_EQ(VFSCreateDirectory(dir.File("made").c_str(), &attributes), 1);
  // A non-null SECURITY_ATTRIBUTES only adds a log line; the directory is still made and the call
  // reports 1.
  EXPECT_NE(capture.Finish().find("lpSecurityAttributes ignored"), std::string::npos);
}

TEST(VFSDirectories, DirExistsOnlyForDirectories) {
  TempDir dir;
  WriteFile(dir.File("plain"), "x");
  EXPECT_EQ(VFSDirExists(dir.path().c_str()), 1);
  EXPECT_EQ(VFSDirExists(dir.File("missing").c_str()), 0);
  EXPECT_EQ(VFSDirExists(dir.File("plain").c_str()), 0);
}

TEST(VFSDirectories, RemovalIsQueuedAndReportsSuccess) {
  TempDir dir;
  std::string tree = dir.File("day");
  ASSERT_EQ(VFSCreateDirectory((tree + "/hour").c_str(), nullptr), 1);
  WriteFile(tree + "/hour/meta.gz", "data");
  // Even a folder that does not exist gives 1, so this return value cannot tell whether anything
  // was removed.
  EXPECT_EQ(VFSRemoveDirectory(dir.File("not-there").c_str(), 1, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(VFSRemoveDirectory(tree.c_str(), 1, 0, nullptr, nullptr, nullptr), 1);
  // Waits for the pending removal so the existence check cannot run before it finishes.
  CRmDir::WaitForPending();
  EXPECT_EQ(VFSDirExists(tree.c_str()), 0);
}

TEST(VFSDirectories, DeleteFilesKeepsFoldersAndExclusions) {
  TempDir dir;
  WriteFile(dir.File("a.gz"), "a");
  WriteFile(dir.File("keep.txt"), "k");
  ASSERT_EQ(VFSCreateDirectory(dir.File("sub").c_str(), nullptr), 1);
  // The last argument names a file to spare: a.gz goes, keep.txt stays, and the sub-folder is left
  // in place.
  EXPECT_EQ(VFSDeleteFiles(dir.path().c_str(), 0, nullptr, "keep.txt"), 1);
  CRmDir::WaitForPending();
  EXPECT_EQ(VFSFileExists(dir.File("a.gz").c_str(), nullptr), 0);
  EXPECT_EQ(VFSFileExists(dir.File("keep.txt").c_str(), nullptr), 1);
  EXPECT_EQ(VFSDirExists(dir.File("sub").c_str()), 1);
}

TEST(VFSDirectories, ListsEveryMatch) {
  TempDir dir;
  WriteFile(dir.File("one.gz"), "1");
  WriteFile(dir.File("two.gz"), "2");
  WriteFile(dir.File("other.txt"), "3");
  WIN32_FIND_DATA found{};
  HANDLE search = VFSFindFirstFile(dir.File("*.gz").c_str(), &found);
  ASSERT_NE(search, nullptr);
  // The first match arrives in found, so it is stored before VFSFindNextFile overwrites it; a set
  // makes the check independent of listing order.
  std::set<std::string> names{found.cFileName};
  while (VFSFindNextFile(search, &found)) names.insert(found.cFileName);
  EXPECT_EQ(names, (std::set<std::string>{"one.gz", "two.gz"}));
  EXPECT_EQ(VFSFindClose(search), 1);
}

TEST(VFSDirectories, PatternWithoutMatchGivesNull) {
  TempDir dir;
  WIN32_FIND_DATA found{};
  // No match gives a null handle, so there is no search to close.
  EXPECT_EQ(VFSFindFirstFile(dir.File("*.none").c_str(), &found), nullptr);
}

}  // namespace
