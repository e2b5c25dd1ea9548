/*
 * Checks the VFS calls that take file names and pass them to local file operations (copy, move,
 * attributes, existence, delete and free disk space), plus the mount point calls, which succeed
 * without doing any work.
 */
#include <gtest/gtest.h>

#include <string>

#include "ATLFileSystem/VFSApi.h"
#include "CommonL/FileOps.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::ReadFile;
using quorl_test::StdoutCapture;
using quorl_test::TempDir;
using quorl_test::WriteFile;

TEST(VFSForwarders, NamedFileCallsActOnLocalFiles) {
  TempDir dir;
  std::string source = dir.File("a"), copy = dir.File("b"), moved = dir.File("c");
  WriteFile(source, "payload");
  ASSERT_EQ(VFSCopyFile(source.c_str(), copy.c_str(), 1), 1);
  // The third argument 1 forbids overwriting, so copying onto the existing copy fails.
  EXPECT_EQ(VFSCopyFile(source.c_str(), copy.c_str(), 1), 0);
  ASSERT_EQ(VFSMoveFile(copy.c_str(), moved.c_str()), 1);
  EXPECT_EQ(ReadFile(moved), "payload");
  EXPECT_EQ(VFSGetFileAttributes(moved.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(VFSGetFileAttributes(dir.path().c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(VFSFileExists(moved.c_str(), nullptr), 1);
  ASSERT_EQ(VFSDeleteFile(moved.c_str()), 1);
  EXPECT_EQ(VFSFileExists(moved.c_str(), nullptr), 0);
  // After deletion the attribute query gives INVALID_FILE_ATTRIBUTES rather than
  // FILE_ATTRIBUTE_NORMAL.
  EXPECT_EQ(VFSGetFileAttributes(moved.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(VFSForwarders, DiskSpaceOfTheFolder) {
  TempDir dir;
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_EQ(VFSGetDiskFreeSpaceEx(dir.path().c_str(), &available, &total, &free), 1);
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(free.QuadPart, total.QuadPart);
}

TEST(VFSForwarders, MountPointsNeedNoSubscription) {
  StdoutCapture capture;
  // Returns 1 and logs that it is not implemented.
  EXPECT_EQ(VFSSubscribeForMountPoint(), 1);
  EXPECT_NE(capture.Finish().find("VFSSubscribeForMountPoint not implemented"), std::string::npos);
  // A made-up path still reports 1.
  EXPECT_EQ(VFSIsDriveWriteable("/any", 0), 1);
}

}  // namespace
