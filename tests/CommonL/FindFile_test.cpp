/*
 * Tests the FindFirstFile, FindNextFile and FindClose search-handle calls. FindFirstFile returns
 * the first match, or nullptr, and fills a WIN32_FIND_DATA; FindNextFile moves the same handle
 * forward, and only FindClose releases it. Names starting with a dot are skipped, and the sizes,
 * attributes and times of each match come from stat. The tests also cover the "*.*" pattern,
 * matches that stat cannot resolve, and handles of other kinds.
 */
#include "CommonL/FindFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::TempDir;

// Joins the high and low halves into one 100 ns tick count.
ULONGLONG Ticks(const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

TEST(FindFirstFile, ListsMatchesInOrderSkippingDotNames) {
  TempDir dir;
  quorl_test::WriteFile(dir.File("a file"), std::string(300, 'x'));
  quorl_test::WriteFile(dir.File(".hidden"), "x");
  mkdir(dir.File("sub").c_str(), 0700);
  WIN32_FIND_DATA data;
  // Matches come back in name order, and ".hidden" is skipped even though '*' would match it.
  HANDLE search = FindFirstFile((dir.path() + "/*").c_str(), &data);
  ASSERT_NE(nullptr, search);
  EXPECT_STREQ("a file", data.cFileName);
  EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, data.dwFileAttributes);
  EXPECT_EQ(300u, data.nFileSizeLow);
  EXPECT_EQ(0u, data.nFileSizeHigh);
  ASSERT_TRUE(FindNextFile(search, &data));
  EXPECT_STREQ("sub", data.cFileName);
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, data.dwFileAttributes);
  EXPECT_FALSE(FindNextFile(search, &data));
  EXPECT_EQ(DWORD(ERROR_NO_MORE_FILES), GetLastError());
  // Once the search has ended it stays ended; a further call fails again.
  EXPECT_FALSE(FindNextFile(search, &data));
  EXPECT_TRUE(FindClose(search));
}

// The metadata log's root: day folders have no dot in their names.
TEST(FindFirstFile, StarDotStarMatchesNamesWithAndWithoutADot) {
  TempDir dir;
  for (const char* day : {"20240101", "20240102"}) mkdir(dir.File(day).c_str(), 0700);
  mkdir(dir.File(".cache").c_str(), 0700);
  for (const char* file : {"notes.txt", "archive.tar.gz", "README", ".profile"}) quorl_test::WriteFile(dir.File(file), "x");
  // A doubled slash before the pattern must give the same list.
  for (std::string pattern : {dir.path() + "/*.*", dir.path() + "//*.*"}) {
    std::vector<std::string> names;
    WIN32_FIND_DATA data;
    HANDLE search = FindFirstFile(pattern.c_str(), &data);
    ASSERT_NE(nullptr, search) << pattern;
    do names.push_back(data.cFileName);
    while (FindNextFile(search, &data));
    FindClose(search);
    // Byte order puts "README" before the lowercase names, and the dot names ".cache" and
    // ".profile" are still left out.
    EXPECT_EQ((std::vector<std::string>{"20240101", "20240102", "README", "archive.tar.gz", "notes.txt"}), names);
  }
  // Only the whole last name "*.*" means every name.
  WIN32_FIND_DATA data;
  // "*.*z" is an ordinary pattern: the name needs a dot and must end in 'z'.
  HANDLE search = FindFirstFile((dir.path() + "/*.*z").c_str(), &data);
  ASSERT_NE(nullptr, search);
  EXPECT_STREQ("archive.tar.gz", data.cFileName);
  EXPECT_FALSE(FindNextFile(search, &data));
  FindClose(search);
}

TEST(FindFirstFile, TimesComeFromTheStatusChange) {
  TempDir dir;
  quorl_test::WriteFile(dir.File("f"), "x");
  struct stat status;
  ASSERT_EQ(0, stat(dir.File("f").c_str(), &status));
  WIN32_FIND_DATA data;
  HANDLE search = FindFirstFile(dir.File("f").c_str(), &data);
  ASSERT_NE(nullptr, search);
  // Seconds × 10^7, plus nanoseconds / 100, plus the 1970 offset; both creation and last write
  // take st_ctim.
  ULONGLONG ctime = ULONGLONG(status.st_ctim.tv_sec) * 10000000 + status.st_ctim.tv_nsec / 100 + 116444736000000000ull;
  EXPECT_EQ(ctime, Ticks(data.ftCreationTime));
  EXPECT_EQ(ctime, Ticks(data.ftLastWriteTime));
  FindClose(search);
}

TEST(FindFirstFile, NothingFoundLeavesTheLastError) {
  TempDir dir;
  quorl_test::WriteFile(dir.File(".only-dot"), "x");
  WIN32_FIND_DATA data;
  // Set beforehand so the test can show that a search which finds nothing leaves the last error
  // unchanged.
  SetLastError(1234);
  quorl_test::StdoutCapture out;
  EXPECT_EQ(nullptr, FindFirstFile((dir.path() + "/*").c_str(), &data));
  EXPECT_EQ(1234u, GetLastError());
  EXPECT_NE(std::string::npos, out.Finish().find("no found matches."));
}

TEST(FindFirstFile, DanglingFirstMatchFails) {
  TempDir dir;
  std::string link = dir.File(quorl_test::UniqueToken("dangling"));
  ASSERT_EQ(0, symlink(dir.File("nowhere").c_str(), link.c_str()));
  WIN32_FIND_DATA data;
  quorl_test::StdoutCapture out;
  // The only match is a dangling symlink, so stat fails and FindFirstFile returns nullptr, logging
  // the link's path.
  EXPECT_EQ(nullptr, FindFirstFile((dir.path() + "/*").c_str(), &data));
  EXPECT_NE(std::string::npos, out.Finish().find("stat fail for " + link));
}

TEST(FindNextFile, StopsAtAMatchThatCannotBeExamined) {
  TempDir dir;
  quorl_test::WriteFile(dir.File("a"), "x");
  symlink(dir.File("nowhere").c_str(), dir.File("b").c_str());
  quorl_test::WriteFile(dir.File("c"), "x");
  WIN32_FIND_DATA data;
  HANDLE search = FindFirstFile((dir.path() + "/*").c_str(), &data);
  ASSERT_NE(nullptr, search);
  quorl_test::StdoutCapture out;
  // The match "b" is a dangling link: this call fails, but the search goes on and the next call
  // returns "c".
  EXPECT_FALSE(FindNextFile(search, &data));
  EXPECT_NE(std::string::npos, out.Finish().find("stat fail for " + dir.File("b")));
  EXPECT_TRUE(FindNextFile(search, &data));
  EXPECT_STREQ("c", data.cFileName);
  FindClose(search);
}

TEST(FindHandles, OnlyFindCloseFreesASearch) {
  TempDir dir;
  quorl_test::WriteFile(dir.File("a"), "x");
  quorl_test::WriteFile(dir.File("b"), "x");
  WIN32_FIND_DATA data;
  HANDLE search = FindFirstFile((dir.path() + "/*").c_str(), &data);
  ASSERT_NE(nullptr, search);
  // CloseHandle refuses a search handle, and the search remains usable afterwards.
  EXPECT_FALSE(CloseHandle(search));
  EXPECT_TRUE(FindNextFile(search, &data));
  EXPECT_STREQ("b", data.cFileName);
  EXPECT_TRUE(FindClose(search));
}

TEST(FindHandles, OtherHandlesAreRefused) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  WIN32_FIND_DATA data;
  quorl_test::StdoutCapture out;
  for (HANDLE handle : {HANDLE(nullptr), event}) {
    SetLastError(0);
    // Both the null handle and the event handle are refused with ERROR_INVALID_HANDLE, and
    // FindClose rejects them as well.
    EXPECT_FALSE(FindNextFile(handle, &data));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_FALSE(FindClose(handle));
  }
  EXPECT_NE(std::string::npos, out.Finish().find("bad handle"));
  CloseHandle(event);
}

}  // namespace
