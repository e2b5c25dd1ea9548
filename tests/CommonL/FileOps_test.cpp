/*
 * Tests the path-based CommonL file calls: attribute lookup, the wildcard matcher, string-pointer
 * checks, CopyFile, creating and removing directories, DeleteFile and MoveFile, disk space and the
 * system directory. Each test works in a fresh TempDir and checks return values together with
 * GetLastError and, where a call logs, the captured text.
 */
#include "CommonL/FileOps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "CommonL/LastError.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::TempDir;

TEST(GetFileAttributes, KindsOfPath) {
  TempDir dir;
  quorl_test::WriteFile(dir.File("file"), "x");
  mkdir(dir.File("dir").c_str(), 0700);
  mkfifo(dir.File("fifo").c_str(), 0600);
  symlink(dir.File("dir").c_str(), dir.File("link").c_str());
  EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, GetFileAttributes(dir.File("file").c_str()));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributes(dir.File("dir").c_str()));
  // The symlink points at a directory and is followed, so it reports FILE_ATTRIBUTE_DIRECTORY; a
  // fifo gets no attribute bits at all, so the result is 0.
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributes(dir.File("link").c_str()));
  EXPECT_EQ(0u, GetFileAttributes(dir.File("fifo").c_str()));
  // Cleared so ERROR_FILE_NOT_FOUND must come from this lookup.
  SetLastError(0);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributes(dir.File("missing").c_str()));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
}

struct MatchCase {
  const char* name;
  const char* pattern;
  bool matches;
};

class WildCard : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WildCard, MatchesTheWholeName) {
  const MatchCase& c = GetParam();
  // Compared with TRUE because WildCardMatch returns a BOOL.
  EXPECT_EQ(c.matches, WildCardMatch(c.name, c.pattern) == TRUE) << c.name << " ~ " << c.pattern;
}

// '*' matches any run including an empty one, and '?' matches exactly one character; matching is
// case sensitive and covers the whole name. "abab" against "*ab" needs '*' to take "ab", and in
// "a*b" against "a*b" the star in the pattern absorbs the literal '*'.
const MatchCase kMatches[] = {
    {"abc", "a*c", true},   {"ac", "a*c", true},      {"abc", "a?c", true},  {"ac", "a?c", false},
    {"", "", true},         {"a", "", false},         {"", "*", true},       {"", "**", true},
    {"abc", "ABC", false},  {"abcd", "a*c", false},   {"xabc", "*c", true},  {"a.b.c", "*.c", true},
    {"ab", "a", false},     {"a", "ab", false},       {"abab", "*ab", true}, {"a*b", "a*b", true},
};

INSTANTIATE_TEST_SUITE_P(Table, WildCard, ::testing::ValuesIn(kMatches));

// The second argument is how many bytes may be checked: within 4 bytes "abc" reaches its
// terminator and is fine, within 3 it does not and is bad, and "" within 1 is fine.
TEST(IsBadStringPtr, NullAndUnterminatedTexts) {
  const char text[] = "abc";
  EXPECT_TRUE(IsBadStringPtr(nullptr, 10));
  EXPECT_FALSE(IsBadStringPtr(text, 4));
  EXPECT_TRUE(IsBadStringPtr(text, 3));
  EXPECT_FALSE(IsBadStringPtr("", 1));
}

TEST(CopyFile, CopiesEveryByte) {
  TempDir dir;
  std::string content;
  // 5000 bytes of i * 7 % 251 include zero and high bytes; the 9000-byte target must end up
  // exactly equal to the source, so the copy also has to shorten it.
  for (int i = 0; i < 5000; ++i) content += char(i * 7 % 251);
  quorl_test::WriteFile(dir.File("source"), content);
  quorl_test::WriteFile(dir.File("target"), std::string(9000, 'z'));
  EXPECT_TRUE(CopyFile(dir.File("source").c_str(), dir.File("target").c_str(), FALSE));
  EXPECT_EQ(content, quorl_test::ReadFile(dir.File("target")));
}

TEST(CopyFile, RefusesAnExistingTargetOrMissingSource) {
  TempDir dir;
  quorl_test::WriteFile(dir.File("source"), "new");
  quorl_test::WriteFile(dir.File("target"), "old");
  quorl_test::StdoutCapture out;
  // Passing TRUE forbids overwriting, so the existing target keeps "old".
  EXPECT_FALSE(CopyFile(dir.File("source").c_str(), dir.File("target").c_str(), TRUE));
  EXPECT_EQ("old", quorl_test::ReadFile(dir.File("target")));
  EXPECT_FALSE(CopyFile(dir.File("missing").c_str(), dir.File("other").c_str(), FALSE));
  // The destination's directory "no" does not exist, so opening for writing fails.
  EXPECT_FALSE(CopyFile(dir.File("source").c_str(), dir.File("no/dir").c_str(), FALSE));
  std::string logged = out.Finish();
  EXPECT_NE(std::string::npos, logged.find("new file exist: "));
  EXPECT_NE(std::string::npos, logged.find("could not open to read: "));
  EXPECT_NE(std::string::npos, logged.find("could not open to write: "));
}

TEST(CopyFile, ReadErrorIsNotSuccess) {
  TempDir dir;
  quorl_test::StdoutCapture out;
  // A directory given as the source must not be reported as copied.
  EXPECT_FALSE(CopyFile(dir.path().c_str(), dir.File("copy").c_str(), FALSE));
  out.Finish();
}

TEST(Directories, CreateAndRemove) {
  TempDir dir;
  std::string sub = dir.File("sub dir");
  EXPECT_TRUE(CreateDirectory(sub.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectory(sub.c_str(), nullptr));
  // Creating an existing directory sets ERROR_ALREADY_EXISTS, and a missing parent sets
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
  EXPECT_FALSE(CreateDirectory(dir.File("a/b").c_str(), nullptr));
  EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), GetLastError());
  quorl_test::WriteFile(sub + "/f", "x");
  // Removing a directory that still holds a file fails, and reports ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(RemoveDirectory(sub.c_str()));
  EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), GetLastError());
  EXPECT_TRUE(DeleteFile((sub + "/f").c_str()));
  EXPECT_TRUE(RemoveDirectory(sub.c_str()));
}

TEST(DeleteAndMove, ByName) {
  TempDir dir;
  mkdir(dir.File("empty").c_str(), 0700);
  quorl_test::WriteFile(dir.File("a"), "x");
  // DeleteFile also removes an empty directory.
  EXPECT_TRUE(DeleteFile(dir.File("empty").c_str()));
  EXPECT_TRUE(MoveFile(dir.File("a").c_str(), dir.File("b").c_str()));
  EXPECT_EQ("x", quorl_test::ReadFile(dir.File("b")));
  quorl_test::StdoutCapture out;
  EXPECT_FALSE(DeleteFile(dir.File("a").c_str()));
  // Cleared so that ERROR_FILE_NOT_FOUND must come from MoveFile; the failed DeleteFile is checked
  // only through its log line.
  SetLastError(0);
  EXPECT_FALSE(MoveFile(dir.File("a").c_str(), dir.File("c").c_str()));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
  std::string logged = out.Finish();
  EXPECT_NE(std::string::npos, logged.find("fail to delete: " + dir.File("a")));
  EXPECT_NE(std::string::npos, logged.find("Fail rename:" + dir.File("a") + " to " + dir.File("c")));
}

TEST(GetDiskFreeSpaceEx, SizesOfTheFileSystem) {
  TempDir dir;
  ULARGE_INTEGER caller = {}, total = {}, free = {};
  ASSERT_TRUE(GetDiskFreeSpaceEx(dir.path().c_str(), &caller, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  // The sizes must nest: space for the caller ≤ free space ≤ total space; all three outputs may be
  // null.
  EXPECT_LE(caller.QuadPart, free.QuadPart);
  EXPECT_TRUE(GetDiskFreeSpaceEx(dir.path().c_str(), nullptr, nullptr, nullptr));
}

TEST(GetDiskFreeSpaceEx, FailuresByErrno) {
  TempDir dir;
  quorl_test::WriteFile(dir.File("file"), "x");
  ULARGE_INTEGER total = {};
  EXPECT_FALSE(GetDiskFreeSpaceEx(dir.File("missing").c_str(), nullptr, &total, nullptr));
  // A missing path fails with ERROR_DIRECTORY_NOT_SUPPORTED, and a path through a regular file
  // gives the same error plus a logged explanation.
  EXPECT_EQ(DWORD(ERROR_DIRECTORY_NOT_SUPPORTED), GetLastError());
  quorl_test::StdoutCapture out;
  EXPECT_FALSE(GetDiskFreeSpaceEx(dir.File("file/x").c_str(), nullptr, &total, nullptr));
  EXPECT_EQ(DWORD(ERROR_DIRECTORY_NOT_SUPPORTED), GetLastError());
  EXPECT_NE(std::string::npos, out.Finish().find("A component of the path prefix of path is not a directory."));
}

TEST(GetSystemDirectory, IsTheRoot) {
  char buffer[8] = "xxxxxxx";
  // Returns the length 1 and writes "/"; a one-byte buffer cannot hold "/" and its terminator, so
  // the next call returns 0.
  EXPECT_EQ(1u, GetSystemDirectory(buffer, sizeof buffer));
  EXPECT_STREQ("/", buffer);
  quorl_test::StdoutCapture out;
  EXPECT_EQ(0u, GetSystemDirectory(buffer, 1));
  out.Finish();
}

}  // namespace
