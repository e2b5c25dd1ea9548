/*
 * Exercises CVFSFile, the class wrapper over the VFS handle calls: opening with mode flags,
 * reading, writing, seeking, truncating, and how failures surface. A failed Open returns 0, while
 * I/O that fails or has no handle throws a heap-allocated CFileException pointer, which Thrown
 * takes ownership of so it is deleted. Two tests watch the process's descriptor table and the
 * file's bytes to show that Close and the destructor release only a handle the object opened
 * itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "ATLFileSystem/VFSApi.h"
#include "ATLFileSystem/VFSFile.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::ReadFile;
using quorl_test::StdoutCapture;
using quorl_test::TempDir;
using quorl_test::WriteFile;

// Runs body and hands back the CFileException it throws, owned.
template <class Body>
std::unique_ptr<CFileException> Thrown(Body body) {
  try {
    body();
  } catch (CFileException* exception) {
    return std::unique_ptr<CFileException>(exception);
  }
  // Null means the body finished without throwing; callers turn that into a failure with EXPECT_NE
  // or ASSERT_NE.
  return nullptr;
}

class VFSFileTest : public ::testing::Test {
 protected:
  TempDir m_dir;
  // Declared after m_dir, and members are built in declaration order, so the folder exists before
  // this path is formed.
  std::string m_path = m_dir.File("clip.bin");
};

TEST_F(VFSFileTest, CreatesWritesSeeksAndTruncates) {
  CVFSFile file;
  ASSERT_EQ(file.Open(m_path.c_str(), CVFSFile::modeReadWrite | CVFSFile::modeCreate), 1);
  file.Write("0123456789", 10);
  EXPECT_EQ(file.GetPosition(), 10u);
  EXPECT_EQ(file.GetLength(), 10u);
  EXPECT_EQ(file.Seek(4, CVFSFile::begin), 4u);
  char buffer[4] = {};
  EXPECT_EQ(file.Read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "456");
  // Cuts the 10 bytes to 6, so after Close the file holds "012345".
  file.SetLength(6);
  EXPECT_EQ(file.GetLength(), 6u);
  EXPECT_EQ(file.Flush(), 1);
  file.Close();
  EXPECT_EQ(file.Handle(), nullptr);
  EXPECT_EQ(ReadFile(m_path), "012345");
}

TEST_F(VFSFileTest, NoTruncateKeepsWhatIsThere) {
  WriteFile(m_path, "kept");
  CVFSFile file;
  // modeNoTruncate together with modeCreate opens the existing 4 bytes instead of emptying them.
  ASSERT_EQ(file.Open(m_path.c_str(), CVFSFile::modeRead | CVFSFile::modeCreate | CVFSFile::modeNoTruncate), 1);
  EXPECT_EQ(file.GetLength(), 4u);
}

TEST_F(VFSFileTest, OpeningAMissingFileWithoutCreateGivesZero) {
  CVFSFile file;
  EXPECT_EQ(file.Open(m_path.c_str(), CVFSFile::modeRead), 0);
  EXPECT_EQ(file.Open(nullptr, CVFSFile::modeRead), 0);
  EXPECT_EQ(file.Handle(), nullptr);
  // With no handle, Flush returns 0 rather than throwing, unlike Read and Write below.
  EXPECT_EQ(file.Flush(), 0);
}

TEST_F(VFSFileTest, FailuresThrowWithTheFileNameAndReason) {
  CVFSFile file;
  ASSERT_EQ(file.Open(m_path.c_str(), CVFSFile::modeRead | CVFSFile::modeCreate), 1);
  // The file was opened with modeRead, so the write fails in the OS; the exception carries the
  // path and a non-zero OS error, and what() is empty.
  auto failed = Thrown([&] { file.Write("x", 1); });
  ASSERT_NE(failed, nullptr);
  EXPECT_STREQ(static_cast<const char*>(failed->m_strFileName), m_path.c_str());
  EXPECT_NE(failed->m_lOsError, 0);
  EXPECT_STREQ(failed->what(), "");
}

TEST_F(VFSFileTest, CallsWithoutAnOpenFileThrow) {
  CVFSFile file;
  char buffer[2];
  StdoutCapture capture;
  EXPECT_NE(Thrown([&] { file.Read(buffer, 2); }), nullptr);
  EXPECT_NE(Thrown([&] { file.Write("ab", 2); }), nullptr);
  EXPECT_NE(Thrown([&] { file.GetPosition(); }), nullptr);
  EXPECT_NE(Thrown([&] { file.GetLength(); }), nullptr);
  EXPECT_NE(capture.Finish().find("bad handle"), std::string::npos);
  // A zero-byte Read returns 0 without throwing even though no file is open.
  EXPECT_EQ(file.Read(buffer, 0), 0u);
}

TEST_F(VFSFileTest, RenameAndRemoveThrowOnMissingFiles) {
  WriteFile(m_path, "x");
  std::string moved = m_dir.File("moved.bin");
  CVFSFile::Rename(m_path.c_str(), moved.c_str());
  EXPECT_EQ(ReadFile(moved), "x");
  // The source is already gone after the first rename, so the second throws and names the source
  // path.
  auto renameFailure = Thrown([&] { CVFSFile::Rename(m_path.c_str(), moved.c_str()); });
  ASSERT_NE(renameFailure, nullptr);
  EXPECT_STREQ(static_cast<const char*>(renameFailure->m_strFileName), m_path.c_str());
  CVFSFile::Remove(moved.c_str());
  EXPECT_NE(Thrown([&] { CVFSFile::Remove(moved.c_str()); }), nullptr);
}

// The process's descriptors that name path.
int DescriptorsOn(const std::string& path) {
  int count = 0;
  std::error_code error;
  // Each /proc/self/fd entry links to what its descriptor refers to; an unreadable link gives an
  // empty path and is not counted, and an unlistable directory gives a count of 0.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == path) ++count;
  }
  return count;
}

TEST_F(VFSFileTest, CloseGivesBackTheDescriptorOpenTook) {
  CVFSFile file;
  ASSERT_EQ(file.Open(m_path.c_str(), CVFSFile::modeWrite | CVFSFile::modeCreate), 1);
  EXPECT_EQ(1, DescriptorsOn(m_path));
  file.Close();
  EXPECT_EQ(0, DescriptorsOn(m_path));
}

TEST_F(VFSFileTest, DestructorClosesOnlyWhatItOpened) {
  HANDLE handle = VFSCreateFile(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(handle, nullptr);
  { CVFSFile wrapper(handle, nullptr); }
  DWORD written = 0;
  EXPECT_EQ(VFSWriteFile(handle, "still", 5, &written, nullptr), 1);
  EXPECT_EQ(VFSCloseHandle(handle), 1);
  EXPECT_EQ(ReadFile(m_path), "still");
  {
    CVFSFile owner;
    ASSERT_EQ(owner.Open(m_path.c_str(), CVFSFile::modeWrite), 1);
    // Opening with modeWrite and no modeCreate keeps the content, so seeking to the end appends;
    // leaving the scope must close the file so that "still!" is on disk.
    owner.Seek(0, CVFSFile::end);
    owner.Write("!", 1);
  }
  EXPECT_EQ(ReadFile(m_path), "still!");
}

}  // namespace
