/*
 * Drives the handle-based VFS calls through a real file system: create, read, write, seek, size
 * and close, the direct write buffer flag, path length limits, frame reads with a running
 * checksum, and handle validation. Handles come from VFSCreateFile or VFSFindFirstFile and carry a
 * magic value that each handle call checks, so a forged VFSHANDLE is refused with a "bad handle"
 * log line. Several tests capture stdout to check log lines as well as return values, and
 * GetLastError holds the reason for a null handle.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "ATLFileSystem/VFSApi.h"
#include "CommonL/LastError.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::ReadFile;
using quorl_test::StdoutCapture;
using quorl_test::TempDir;
using quorl_test::WriteFile;

// CREATE_ALWAYS empties an existing file and makes a missing one; flags carries VFS options such
// as VFS_FLAG_DIRECT_WRITE_BUFFER.
HANDLE OpenForWrite(const std::string& path, DWORD flags = 0) {
  return VFSCreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, flags, nullptr);
}

HANDLE OpenForRead(const std::string& path) {
  return VFSCreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Wraps a 64-bit offset in the LARGE_INTEGER that the Ex calls take.
LARGE_INTEGER Distance(LONGLONG value) {
  LARGE_INTEGER distance{};
  distance.QuadPart = value;
  return distance;
}

// Repeats a to z, so a lost or misplaced byte shows up in a comparison.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
  return data;
}

TEST(VFSFiles, WritesAndReadsBackCreatingMissingFolders) {
  TempDir dir;
  // The day and hour folders do not exist yet; the create call makes them.
  std::string path = dir.path() + "/day/hour/log.bin";
  HANDLE file = OpenForWrite(path);
  ASSERT_NE(file, nullptr);
  DWORD written = 0;
  ASSERT_EQ(VFSWriteFile(file, "hello world", 11, &written, nullptr), 1);
  EXPECT_EQ(written, 11u);
  ASSERT_EQ(VFSCloseHandle(file), 1);

  file = OpenForRead(path);
  ASSERT_NE(file, nullptr);
  char buffer[16] = {};
  DWORD read = 0;
  // Moves to offset 6 from FILE_BEGIN and reads; the 16-byte request stops at end of file, giving
  // the 5 bytes of "world".
  ASSERT_EQ(VFSReadFileEx(file, Distance(6), nullptr, FILE_BEGIN, buffer, sizeof buffer, &read, nullptr), 1);
  EXPECT_EQ(std::string(buffer, read), "world");
  // high starts at 7 so the test sees the call overwrite it with the upper 32 bits of the size, 0
  // for an 11-byte file.
  DWORD high = 7;
  EXPECT_EQ(VFSGetFileSize(file, &high), 11u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(VFSCloseHandle(file), 1);
}

TEST(VFSFiles, MissingFileGivesNullWithTheReason) {
  TempDir dir;
  EXPECT_EQ(OpenForRead(dir.File("absent")), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  // Closing a null handle counts as success.
  EXPECT_EQ(VFSCloseHandle(nullptr), 1);
}

TEST(VFSFiles, DirectWriteBufferWritesWholeBlocksAndPadsTheTail) {
  TempDir dir;
  std::string path = dir.File("buffered");
  HANDLE file = OpenForWrite(path, VFS_FLAG_DIRECT_WRITE_BUFFER);
  ASSERT_NE(file, nullptr);
  std::string data = Pattern(70000);
  DWORD written = 0;
  ASSERT_EQ(VFSWriteFile(file, data.data(), 40000, &written, nullptr), 1);
  ASSERT_EQ(VFSWriteFile(file, data.data() + 40000, 30000, &written, nullptr), 1);
  EXPECT_EQ(written, 30000u);
  // With the direct write buffer, only whole 64 KiB blocks reach disk while the handle is open: of
  // the 70000 bytes written so far, 65536 are on disk and 4464 are held back.
  EXPECT_EQ(ReadFile(path).size(), 65536u);
  ASSERT_EQ(VFSCloseHandle(file), 1);

  std::string onDisk = ReadFile(path);
  // Close writes the held 4464 bytes padded with zeros to 8192, so the file ends 3728 zero bytes
  // past the data.
  ASSERT_EQ(onDisk.size(), 65536u + 8192u);
  EXPECT_EQ(onDisk.substr(0, 70000), data);
  EXPECT_EQ(onDisk.substr(70000), std::string(65536 + 8192 - 70000, '\0'));
}

TEST(VFSFiles, DirectWriteOfNothingReturnsZero) {
  TempDir dir;
  HANDLE file = OpenForWrite(dir.File("empty"), VFS_FLAG_DIRECT_WRITE_BUFFER);
  ASSERT_NE(file, nullptr);
  DWORD written = 5;
  // A zero-length direct write returns 0, and the file stays empty after close.
  EXPECT_EQ(VFSWriteFileDirect(file, "x", 0, &written, nullptr), 0);
  EXPECT_EQ(VFSCloseHandle(file), 1);
  EXPECT_EQ(ReadFile(dir.File("empty")).size(), 0u);
}

TEST(VFSFiles, LostBufferedTailMakesTheCloseFail) {
  // Writes to /dev/full fail for lack of space; the 4 bytes fit in the buffer so the write reports
  // 1, and the failure shows only when close writes the tail.
  HANDLE file = VFSCreateFile("/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, VFS_FLAG_DIRECT_WRITE_BUFFER,
                              nullptr);
  ASSERT_NE(file, nullptr);
  DWORD written = 0;
  ASSERT_EQ(VFSWriteFile(file, "tail", 4, &written, nullptr), 1);
  EXPECT_EQ(VFSCloseHandle(file), 0);
}

TEST(VFSFiles, DistanceBeyondTwoGigabytesIsRefused) {
  TempDir dir;
  WriteFile(dir.File("f"), "abc");
  HANDLE file = OpenForRead(dir.File("f"));
  ASSERT_NE(file, nullptr);
  StdoutCapture capture;
  LARGE_INTEGER position{};
  // -0xFFFFFFFE would be 2 if cut to its low 32 bits.
  for (LONGLONG distance : {0x80000000LL, -0x80000001LL, -0xFFFFFFFELL, -0x100000000LL}) {
    // Each distance lies outside what 32 signed bits hold (0x80000000 is one past the largest),
    // and is refused from either origin.
    EXPECT_EQ(VFSSetFilePointerEx(file, Distance(distance), &position, FILE_BEGIN), 0) << distance;
    EXPECT_EQ(VFSSetFilePointerEx(file, Distance(distance), &position, FILE_END), 0) << distance;
  }
  std::string logged = capture.Finish();
  size_t refusals = 0;
  for (size_t at = logged.find("exceeds 2GBytes"); at != std::string::npos; at = logged.find("exceeds 2GBytes", at + 1))
    ++refusals;
  // 4 distances times 2 origins: one "exceeds 2GBytes" line per refused call.
  EXPECT_EQ(refusals, 8u);
  // After the refusals an in-range move still works, and position receives the new offset.
  EXPECT_EQ(VFSSetFilePointerEx(file, Distance(2), &position, FILE_BEGIN), 1);
  EXPECT_EQ(position.QuadPart, 2);
  LARGE_INTEGER size{};
  ASSERT_EQ(VFSGetFileSizeEx(file, &size), 1);
  EXPECT_EQ(size.QuadPart, 3);
  // The size query leaves the position where it was.
  char c = 0;
  DWORD read = 0;
  ASSERT_EQ(VFSReadFile(file, &c, 1, &read, nullptr), 1);
  EXPECT_EQ(c, 'c');
  VFSCloseHandle(file);
}

// Components of 100 characters, 4200 in all: a name cut to the layer's
// 4096-byte buffer would be another file in folders of its own.
std::string OverlongPath(const std::string& directory) {
  std::string path = directory;
  while (path.size() < 4200) path += "/" + std::string(100, 'n');
  return path;
}

TEST(VFSFiles, OverlongPathIsRefusedAndNothingIsCreated) {
  TempDir dir;
  StdoutCapture capture;
  SetLastError(0);
  EXPECT_EQ(OpenForWrite(OverlongPath(dir.path())), nullptr);
  // GetLastError was cleared first, so only this call can have set ERROR_INVALID_PARAMETER.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(VFSCreateDirectory(OverlongPath(dir.path()).c_str(), nullptr), 0);
  EXPECT_NE(capture.Finish().find("path too long"), std::string::npos);
  // The first 100-letter level must not exist, showing that neither call created a cut-short path.
  EXPECT_EQ(VFSDirExists(dir.File(std::string(100, 'n')).c_str()), 0);
}

TEST(VFSFiles, FrameReadAddsEveryByteToTheChecksum) {
  TempDir dir;
  WriteFile(dir.File("frame"), std::string("\x01\x02\x03\xFF", 4));
  HANDLE file = OpenForRead(dir.File("frame"));
  ASSERT_NE(file, nullptr);
  BYTE buffer[8] = {};
  DWORD read = 0;
  // Starts at 10 to show the read adds to the checksum rather than replacing it: 10 + 1 + 2 + 3 +
  // 255 = 271, with 0xFF counted as 255.
  unsigned checksum = 10;
  EXPECT_EQ(VFSReadTolmarFrame(file, Distance(0), nullptr, FILE_BEGIN, buffer, sizeof buffer, &read, nullptr, 0,
                               &checksum, 0),
            1);
  EXPECT_EQ(checksum, 10u + 1 + 2 + 3 + 255);
  VFSCloseHandle(file);
}

// Every call that takes a handle checks its magic.
TEST(VFSFiles, HandleWithoutTheMagicFailsEveryCall) {
  // calloc gives a zeroed block the size of a real handle, so the calls meet only a wrong dwMagic,
  // not uninitialised memory.
  auto* fake = static_cast<VFSHANDLE*>(calloc(1, sizeof(VFSHANDLE)));
  fake->dwMagic = 0x12345678;
  char buffer[4];
  DWORD count = 0;
  LARGE_INTEGER large{};
  FILETIME time{};
  WIN32_FIND_DATA found{};
  const std::vector<std::pair<const char*, std::function<long()>>> calls = {
      {"VFSCloseHandle", [&] { return VFSCloseHandle(fake); }},
      {"VFSReadFile", [&] { return VFSReadFile(fake, buffer, 4, &count, nullptr); }},
      {"VFSWriteFile", [&] { return VFSWriteFile(fake, "abcd", 4, &count, nullptr); }},
      {"VFSWriteFileDirect", [&] { return VFSWriteFileDirect(fake, "abcd", 4, &count, nullptr); }},
      {"VFSSetFilePointerEx", [&] { return VFSSetFilePointerEx(fake, large, &large, FILE_BEGIN); }},
      {"VFSGetFileSizeEx", [&] { return VFSGetFileSizeEx(fake, &large); }},
      {"VFSFlushFileBuffers", [&] { return VFSFlushFileBuffers(fake); }},
      {"VFSSetEndOfFile", [&] { return VFSSetEndOfFile(fake); }},
      {"VFSLockFile", [&] { return VFSLockFile(fake, 0, 0, 1, 0); }},
      {"VFSUnlockFile", [&] { return VFSUnlockFile(fake, 0, 0, 1, 0); }},
      {"VFSGetFileTime", [&] { return VFSGetFileTime(fake, &time, &time, &time); }},
      {"VFSFindNextFile", [&] { return VFSFindNextFile(fake, &found); }},
      {"VFSFindClose", [&] { return VFSFindClose(fake); }},
  };
  for (const auto& [name, call] : calls) {
    StdoutCapture capture;
    EXPECT_EQ(call(), 0) << name;
    EXPECT_NE(capture.Finish().find("bad handle"), std::string::npos) << name;
  }
  // VFSGetFileSize signals a bad handle with 0xFFFFFFFF instead of 0, so it is checked apart from
  // the list.
  EXPECT_EQ(VFSGetFileSize(fake, nullptr), 0xFFFFFFFFu);
  free(fake);
}

TEST(VFSFiles, FindRecordIsNoFileForTheSizeQuery) {
  TempDir dir;
  WriteFile(dir.File("a"), "x");
  WIN32_FIND_DATA found{};
  HANDLE search = VFSFindFirstFile(dir.File("*").c_str(), &found);
  ASSERT_NE(search, nullptr);
  StdoutCapture capture;
  LARGE_INTEGER size{};
  // A search handle is refused with "bad fd" rather than "bad handle": it has no file for the size
  // query to use.
  EXPECT_EQ(VFSGetFileSizeEx(search, &size), 0);
  EXPECT_NE(capture.Finish().find("bad fd"), std::string::npos);
  EXPECT_EQ(VFSFindClose(search), 1);
}

}  // namespace
