/*
 * Tests CFileFind. FindFile starts a search for a pattern, FindNextFile has to be called before
 * any match becomes current, and the getters then describe that current match. The tests cover dot
 * entries, a search that finds nothing, starting a new search on the same object, and how
 * GetFileTitle drops the last extension.
 */
#include "CommonL/FileFind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "CommonL/LastError.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::TempDir;

// Goes through the LPCTSTR conversion so gtest compares std::string values.
std::string Text(const CString& text) { return static_cast<LPCTSTR>(text); }

TEST(CFileFind, NoMatchIsCurrentBeforeFindNextFile) {
  TempDir dir;
  quorl_test::WriteFile(dir.File("a"), "xyz");
  CFileFind finder;
  ASSERT_TRUE(finder.FindFile((dir.path() + "/*").c_str()));
  quorl_test::StdoutCapture out;
  // Before the first FindNextFile no match is current: the getters return empty and 0, and log an
  // ignored assert.
  EXPECT_EQ("", Text(finder.GetFileName()));
  EXPECT_EQ(0u, finder.GetLength());
  EXPECT_NE(std::string::npos, out.Finish().find("QUORL Ignored Assert"));
  ASSERT_TRUE(finder.FindNextFile());
  EXPECT_EQ("a", Text(finder.GetFileName()));
  EXPECT_EQ(dir.File("a"), Text(finder.GetFilePath()));
  EXPECT_EQ(3u, finder.GetLength());
  EXPECT_FALSE(finder.IsDirectory());
  EXPECT_FALSE(finder.IsDots());
  // After the only match, FindNextFile fails and sets ERROR_NO_MORE_FILES.
  EXPECT_FALSE(finder.FindNextFile());
  EXPECT_EQ(DWORD(ERROR_NO_MORE_FILES), GetLastError());
}

TEST(CFileFind, DotEntriesAndDirectories) {
  TempDir dir;
  mkdir(dir.File("sub").c_str(), 0700);
  CFileFind finder;
  // In the empty directory "sub", the pattern ".*" matches only "." and "..", so both must be
  // directories and both must count as dots.
  ASSERT_TRUE(finder.FindFile((dir.File("sub") + "/.*").c_str()));
  int dots = 0;
  while (finder.FindNextFile()) {
    EXPECT_TRUE(finder.IsDirectory());
    dots += finder.IsDots();
  }
  EXPECT_EQ(2, dots);
}

TEST(CFileFind, NoMatchReleasesTheSearch) {
  TempDir dir;
  CFileFind finder;
  quorl_test::StdoutCapture out;
  // In an empty directory FindFile fails and logs a warning, and a following FindNextFile also
  // fails.
  EXPECT_FALSE(finder.FindFile((dir.path() + "/*").c_str()));
  EXPECT_FALSE(finder.FindNextFile());
  std::string logged = out.Finish();
  EXPECT_NE(std::string::npos, logged.find("WRN: ")) << logged;
  EXPECT_NE(std::string::npos, logged.find("no found matches.")) << logged;
}

TEST(CFileFind, SearchesAgainWithTheSameObject) {
  TempDir dir;
  quorl_test::WriteFile(dir.File("one"), "x");
  quorl_test::WriteFile(dir.File("two"), "x");
  CFileFind finder;
  ASSERT_TRUE(finder.FindFile(dir.File("one").c_str()));
  // A second FindFile on the same object replaces the first search, so the one match found is
  // "two".
  ASSERT_TRUE(finder.FindFile(dir.File("two").c_str()));
  ASSERT_TRUE(finder.FindNextFile());
  EXPECT_EQ("two", Text(finder.GetFileName()));
  finder.Close();
  quorl_test::StdoutCapture out;
  // After Close, FindFile for the existing "one" is expected to return false; the log output is
  // captured and dropped.
  EXPECT_FALSE(finder.FindFile(dir.File("one").c_str()));
  out.Finish();
}

struct TitleCase {
  const char* name;
  const char* title;
};

class FileTitle : public ::testing::TestWithParam<TitleCase> {};

// The title is the name up to its last dot ("archive.tar.gz" gives "archive.tar"), but a name
// whose only dot is the leading one is kept whole.
TEST_P(FileTitle, DropsTheLastExtension) {
  TempDir dir;
  quorl_test::WriteFile(dir.File(GetParam().name), "x");
  CFileFind finder;
  ASSERT_TRUE(finder.FindFile(dir.File(GetParam().name).c_str()));
  ASSERT_TRUE(finder.FindNextFile());
  EXPECT_EQ(GetParam().title, Text(finder.GetFileTitle()));
}

const TitleCase kTitles[] = {
    {"archive.tar.gz", "archive.tar"}, {".profile", ".profile"}, {"plain", "plain"}, {"a.b", "a"},
};

INSTANTIATE_TEST_SUITE_P(Table, FileTitle, ::testing::ValuesIn(kTitles));

TEST(CFileFind, DotDotTitleIsWhole) {
  TempDir dir;
  CFileFind finder;
  ASSERT_TRUE(finder.FindFile((dir.path() + "/..").c_str()));
  ASSERT_TRUE(finder.FindNextFile());
  // ".." contains dots but is kept whole.
  EXPECT_EQ("..", Text(finder.GetFileTitle()));
}

}  // namespace
