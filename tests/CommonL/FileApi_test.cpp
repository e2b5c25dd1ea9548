/*
 * Exercises the CommonL file-handle calls: CreateFile dispositions, ReadFile and WriteFile,
 * overlapped reads that finish over several calls, SetFilePointer, SetEndOfFile, GetFileTime, and
 * the refusal of handles that are not files. Each test works in its own TempDir, opens through the
 * Open helper and checks the return value together with GetLastError. The calls set the last error
 * on success as well, so ERROR_SUCCESS is often expected. Several tests capture stdout because the
 * logged text of a refused call is part of what is asserted.
 */
#include "CommonL/FileApi.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <cstring>
#include <memory>
#include <string>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/LastError.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::TempDir;

// Share mode 0, no security attributes and no template; a failed open returns nullptr, and the
// tests treat that as the bad handle.
HANDLE Open(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0) {
  return CreateFile(path.c_str(), access, 0, nullptr, disposition, flags, nullptr);
}

// Writes through a separate std::ofstream that is closed at the end of the statement, so bytes
// reach the file outside any library handle; the overlapped tests use this to make data arrive
// while a read is pending.
void Append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// One row of the disposition table: whether the file is written before the open, whether a handle
// should come back, and the last error expected right after CreateFile.
struct DispositionCase {
  const char* name;
  DWORD disposition;
  bool exists;
  bool opens;
  DWORD lastError;
};

class Dispositions : public ::testing::TestWithParam<DispositionCase> {};

// For an existing file the content must still be "kept" afterwards, even for CREATE_ALWAYS and
// TRUNCATE_EXISTING; for a missing file, the file must exist afterwards exactly when the open
// succeeded.
TEST_P(Dispositions, OpenOrRefuseWithoutEmptyingTheFile) {
  const DispositionCase& c = GetParam();
  TempDir dir;
  std::string path = dir.File("data file");
  if (c.exists) quorl_test::WriteFile(path, "kept");
  HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, c.disposition);
  EXPECT_EQ(c.opens, file != nullptr);
  // Read before CloseHandle, so the close cannot replace the value left by CreateFile.
  EXPECT_EQ(c.lastError, GetLastError());
  if (file) {
    EXPECT_TRUE(CloseHandle(file));
  }
  if (c.exists) {
    EXPECT_EQ("kept", quorl_test::ReadFile(path));
  } else {
    EXPECT_EQ(c.opens, access(path.c_str(), F_OK) == 0);
  }
}

// Opening an existing file with CREATE_ALWAYS or OPEN_ALWAYS succeeds but reports
// ERROR_ALREADY_EXISTS; the unknown disposition 9 fails without setting any error, so
// ERROR_SUCCESS is expected.
const DispositionCase kDispositions[] = {
    {"NewOnExisting", CREATE_NEW, true, false, ERROR_FILE_EXISTS},
    {"NewOnMissing", CREATE_NEW, false, true, ERROR_SUCCESS},
    {"AlwaysOnExisting", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
    {"AlwaysOnMissing", CREATE_ALWAYS, false, true, ERROR_SUCCESS},
    {"OpenAlwaysOnExisting", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
    {"ExistingOnMissing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND},
    {"ExistingOnExisting", OPEN_EXISTING, true, true, ERROR_SUCCESS},
    {"TruncateOnExisting", TRUNCATE_EXISTING, true, true, ERROR_SUCCESS},
    {"TruncateOnMissing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND},
    {"UnknownDisposition", 9, false, false, ERROR_SUCCESS},
};

// The lambda names each instance after its row's name field, so those names must stay unique and
// valid as gtest names.
INSTANTIATE_TEST_SUITE_P(CreateFile, Dispositions, ::testing::ValuesIn(kDispositions),
                         [](const auto& info) { return std::string(info.param.name); });

// The parent directory "missing" does not exist, so even OPEN_ALWAYS cannot create the file; the
// failure reports ERROR_INVALID_HANDLE rather than a not-found code, and logs "Fail to create".
TEST(CreateFile, OpenFailureIsABadHandle) {
  TempDir dir;
  quorl_test::StdoutCapture out;
  EXPECT_EQ(nullptr, Open(dir.File("missing/x"), GENERIC_WRITE, OPEN_ALWAYS));
  EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_NE(std::string::npos, out.Finish().find("Fail to create"));
}

// Finds the library's descriptor by scanning /proc/self/fd for a link whose target is the path. It
// then checks that FD_CLOEXEC is set and that the number is closed after CloseHandle. This needs
// Linux procfs and no other descriptor in the process open on the same file.
TEST(CreateFile, DescriptorIsCloseOnExecAndClosedWithTheHandle) {
  TempDir dir;
  std::string path = dir.File("f");
  HANDLE file = Open(path, GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(nullptr, file);
  int found = -1;
  DIR* fds = opendir("/proc/self/fd");
  while (dirent* entry = readdir(fds)) {
    char target[4096] = {};
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink does not add a terminator, so the buffer is zeroed and one byte is held back before
    // comparing it with the path.
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) found = atoi(entry->d_name);
  }
  closedir(fds);
  ASSERT_GE(found, 0);
  EXPECT_TRUE(fcntl(found, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(CloseHandle(file));
  // After the close, fcntl on the old number returns -1, provided nothing reuses that number in
  // between.
  EXPECT_EQ(-1, fcntl(found, F_GETFD));
}

TEST(ReadWrite, RoundTripAndEndOfFile) {
  TempDir dir;
  HANDLE file = Open(dir.File("f"), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(nullptr, file);
  // Starts at 99 so that a call which leaves the count untouched would be noticed.
  DWORD count = 99;
  EXPECT_TRUE(WriteFile(file, "hello", 5, &count, nullptr));
  EXPECT_EQ(5u, count);
  EXPECT_EQ(0u, SetFilePointer(file, 0, nullptr, FILE_BEGIN));
  // Sixteen zero bytes leave a terminator after the five read bytes, which EXPECT_STREQ needs.
  char buffer[16] = {};
  EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(5u, count);
  EXPECT_STREQ("hello", buffer);
  // The second read is at end of file; it succeeds with a count of 0 and ERROR_SUCCESS, which is
  // how a synchronous read signals end of file.
  EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(DWORD(ERROR_SUCCESS), GetLastError());
  CloseHandle(file);
}

// An existing file holding "abc", opened as each test needs.
class ExistingFile : public ::testing::Test {
 protected:
  // Each test then opens the file through OpenAs.
  void SetUp() override { quorl_test::WriteFile(m_dir.File("f"), "abc"); }
  void TearDown() override {
    if (m_file) CloseHandle(m_file);
  }
  // OpenAs stores the handle so TearDown closes it, even when an expectation fails partway through
  // the test.
  HANDLE OpenAs(DWORD access) { return m_file = Open(m_dir.File("f"), access, OPEN_EXISTING); }
  TempDir m_dir;
  HANDLE m_file = nullptr;
  // Starts at 9 so a count that the call never writes would show.
  DWORD m_count = 9;
};

// A zero-size read succeeds with count 0, and a null buffer fails with ERROR_READ_FAULT; the
// assert text reaches stdout and the call still returns a result.
TEST_F(ExistingFile, NullBufferOrZeroSizeIsLoggedAndGoesOn) {
  char buffer[4];
  OpenAs(GENERIC_READ);
  quorl_test::StdoutCapture out;
  EXPECT_TRUE(ReadFile(m_file, buffer, 0, &m_count, nullptr));
  EXPECT_EQ(0u, m_count);
  EXPECT_FALSE(ReadFile(m_file, nullptr, 4, &m_count, nullptr));
  EXPECT_EQ(DWORD(ERROR_READ_FAULT), GetLastError());
  EXPECT_NE(std::string::npos, out.Finish().find("QUORL Ignored Assert"));
}

TEST_F(ExistingFile, WriteToReadOnlyHandleIsAWriteFault) {
  OpenAs(GENERIC_READ);
  // The write through a GENERIC_READ handle fails, the count is reset from 9 to 0, and the error
  // is ERROR_WRITE_FAULT.
  EXPECT_FALSE(WriteFile(m_file, "abc", 3, &m_count, nullptr));
  EXPECT_EQ(0u, m_count);
  EXPECT_EQ(DWORD(ERROR_WRITE_FAULT), GetLastError());
}

TEST_F(ExistingFile, AppendAccessWritesAtTheEnd) {
  // With FILE_APPEND_DATA the write lands after "abc", even though the handle's position starts at
  // 0.
  OpenAs(GENERIC_WRITE | FILE_APPEND_DATA);
  EXPECT_TRUE(WriteFile(m_file, "de", 2, &m_count, nullptr));
  EXPECT_EQ("abcde", quorl_test::ReadFile(m_dir.File("f")));
}

// A file in overlapped mode whose first ten bytes have arrived.
class OverlappedRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // Uses CREATE_NEW because the OverlappedFlag test shows that OPEN_EXISTING ignores
    // FILE_FLAG_OVERLAPPED; the ten bytes are appended only after the open.
    file = Open(path, GENERIC_READ, CREATE_NEW, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(nullptr, file);
    Append(path, "0123456789");
  }
  void TearDown() override {
    if (file) CloseHandle(file);
  }
  TempDir dir;
  // Initialised from dir, so dir must stay declared before path, since members are built in
  // declaration order.
  std::string path = dir.File("f");
  HANDLE file = nullptr;
  OVERLAPPED overlapped = {};
};

// With 10 of the 20 requested bytes present, each call returns FALSE with ERROR_IO_PENDING.
// Repeating the call neither loses nor duplicates bytes. Once ten more bytes arrive, the next call
// completes with all 20 in file order.
TEST_F(OverlappedRead, AssemblesTheRequestedSizeAcrossCalls) {
  // 21 zeroed bytes keep the 20-byte result terminated for EXPECT_STREQ.
  char buffer[21] = {};
  DWORD count = 5;
  for (int call = 0; call < 3; ++call) {
    EXPECT_FALSE(ReadFile(file, buffer, 20, &count, &overlapped));
    EXPECT_EQ(DWORD(ERROR_IO_PENDING), GetLastError());
  }
  Append(path, "abcdefghij");
  EXPECT_TRUE(ReadFile(file, buffer, 20, &count, &overlapped));
  EXPECT_EQ(20u, count);
  EXPECT_STREQ("0123456789abcdefghij", buffer);
  EXPECT_EQ(DWORD(ERROR_SUCCESS), GetLastError());
}

// Each call reads into its own buffer, after the bytes already read; the
// first call's buffer is gone by the time the read completes.
TEST_F(OverlappedRead, EachCallReadsIntoItsOwnBuffer) {
  DWORD count = 5;
  auto first = std::make_unique<char[]>(20);
  memset(first.get(), '#', 20);
  // The pending call has already copied the ten available bytes into the start of the first buffer
  // and left the other ten '#' bytes alone.
  EXPECT_FALSE(ReadFile(file, first.get(), 20, &count, &overlapped));
  EXPECT_EQ(DWORD(ERROR_IO_PENDING), GetLastError());
  EXPECT_EQ(0, memcmp(first.get(), "0123456789##########", 20));
  first.reset();
  Append(path, "abcdefghij");
  char small[12];
  // While the read is pending, a buffer smaller than the 20-byte request is refused with
  // ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(ReadFile(file, small, sizeof small, &count, &overlapped)) << "too small for the request";
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
  char second[21];
  memset(second, '-', sizeof second);
  EXPECT_TRUE(ReadFile(file, second, 20, &count, &overlapped));
  EXPECT_EQ(20u, count);
  // The completing call writes only the ten new bytes, at offset 10 of the new buffer; the first
  // ten bytes and the last byte keep their '-'.
  EXPECT_EQ(0, memcmp(second, "----------abcdefghij-", 21));
}

TEST(OverlappedFlag, OnlyCreateNewHonoursIt) {
  TempDir dir;
  quorl_test::WriteFile(dir.File("f"), "0123456789");
  HANDLE file = Open(dir.File("f"), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  char buffer[20];
  DWORD count;
  // The flag was ignored, so a plain read without OVERLAPPED returns the ten bytes present at
  // once.
  EXPECT_TRUE(ReadFile(file, buffer, 20, &count, nullptr));
  EXPECT_EQ(10u, count);
  CloseHandle(file);
}

class FilePointer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ten bytes, so FILE_END positions count from 10.
    quorl_test::WriteFile(m_dir.File("f"), "0123456789");
    m_file = Open(m_dir.File("f"), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(nullptr, m_file);
  }
  void TearDown() override { CloseHandle(m_file); }
  TempDir m_dir;
  HANDLE m_file = nullptr;
};

TEST_F(FilePointer, MovesByEachMethod) {
  // Each call returns the low 32 bits of the new position: 4, then 4 + 2 = 6, then 10 - 2 = 8.
  EXPECT_EQ(4u, SetFilePointer(m_file, 4, nullptr, FILE_BEGIN));
  EXPECT_EQ(6u, SetFilePointer(m_file, 2, nullptr, FILE_CURRENT));
  EXPECT_EQ(8u, SetFilePointer(m_file, -2, nullptr, FILE_END));
}

TEST_F(FilePointer, Beyond32BitsNeedsTheHighHalf) {
  quorl_test::StdoutCapture out;
  // Without lpDistanceToMoveHigh, any result of 4 GiB or more is refused. 0x100000000 from the
  // start is exactly 4 GiB, and the literal needs a 64-bit long to keep its value.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(m_file, 0x100000000l, nullptr, FILE_BEGIN));
  EXPECT_EQ(DWORD(ERROR_SEEK_ON_DEVICE), GetLastError());
  // 10 + 0xFFFFFFFF is 4 GiB + 9, which is also refused.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(m_file, 0xFFFFFFFFl, nullptr, FILE_END));
  EXPECT_EQ(DWORD(ERROR_SEEK_ON_DEVICE), GetLastError());
  // From the current position as well: 16 + (4 GiB - 9) lies past 4 GiB.
  ASSERT_EQ(16u, SetFilePointer(m_file, 16, nullptr, FILE_BEGIN));
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(m_file, 0xFFFFFFF7l, nullptr, FILE_CURRENT));
  EXPECT_EQ(DWORD(ERROR_SEEK_ON_DEVICE), GetLastError());
  // Moving back 16 lands on 0 only if the refused FILE_CURRENT move left the position at 16.
  EXPECT_EQ(0u, SetFilePointer(m_file, -16, nullptr, FILE_CURRENT)) << "the refused move went somewhere";
  EXPECT_NE(std::string::npos, out.Finish().find("result exceedes 32bits and lpDistanceToMoveHigh not provided"));
  // The refused end move leaves the position where it was.
  EXPECT_EQ(0u, SetFilePointer(m_file, 0, nullptr, FILE_CURRENT));
  LONG high = 1;
  // With high = 1 the target is (1 << 32) + 0 = 4 GiB from the start; the call succeeds, returns
  // the low half 0 and writes the high half 1 back.
  EXPECT_EQ(0u, SetFilePointer(m_file, 0, &high, FILE_BEGIN));
  EXPECT_EQ(1, high);
}

TEST_F(FilePointer, BadMethodAndNegativeTargetFail) {
  quorl_test::StdoutCapture out;
  // 7 is not one of FILE_BEGIN, FILE_CURRENT or FILE_END; a negative target from the start fails
  // with ERROR_NEGATIVE_SEEK instead.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(m_file, 0, nullptr, 7));
  EXPECT_EQ(DWORD(ERROR_SEEK_ON_DEVICE), GetLastError());
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(m_file, -1, nullptr, FILE_BEGIN));
  EXPECT_EQ(DWORD(ERROR_NEGATIVE_SEEK), GetLastError());
  std::string logged = out.Finish();
  EXPECT_NE(std::string::npos, logged.find("bad dwMoveMethod"));
  EXPECT_NE(std::string::npos, logged.find("dwMoveMethod is not valid or beyond the end"));
}

TEST_F(FilePointer, EndOfFileTruncatesOrExtendsAtThePosition) {
  // SetEndOfFile cuts the file at the current position 3, giving "012"; moving to 5 and calling it
  // again pads with two zero bytes.
  SetFilePointer(m_file, 3, nullptr, FILE_BEGIN);
  EXPECT_TRUE(SetEndOfFile(m_file));
  EXPECT_EQ("012", quorl_test::ReadFile(m_dir.File("f")));
  SetFilePointer(m_file, 5, nullptr, FILE_BEGIN);
  EXPECT_TRUE(SetEndOfFile(m_file));
  // The explicit length 5 is needed because a std::string built from a plain literal would stop at
  // the first NUL.
  EXPECT_EQ(std::string("012\0\0", 5), quorl_test::ReadFile(m_dir.File("f")));
  EXPECT_TRUE(FlushFileBuffers(m_file));
}

TEST_F(FilePointer, FileTimesAreWholeSecondsOfTheModificationTime) {
  // The access time is 1000 s plus 500 ns and the modification time is 2000 s plus 700 ns; the
  // expected ticks keep only the whole seconds.
  struct timespec times[2] = {{1000, 500}, {2000, 700}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, m_dir.File("f").c_str(), times, 0));
  FILETIME creation, access, write;
  ASSERT_TRUE(GetFileTime(m_file, &creation, &access, &write));
  auto ticks = [](const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  // Ticks are seconds * 10^7 plus 116444736000000000, which is 1970-01-01 counted in 100 ns ticks
  // since 1601. Creation time is expected to equal the modification time.
  EXPECT_EQ(2000ull * 10000000 + 116444736000000000ull, ticks(creation));
  EXPECT_EQ(ticks(creation), ticks(write));
  EXPECT_EQ(1000ull * 10000000 + 116444736000000000ull, ticks(access));
  // All three output pointers may be null.
  EXPECT_TRUE(GetFileTime(m_file, nullptr, nullptr, nullptr));
}

TEST(FileHandles, OtherHandlesAreRefused) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  char buffer[4];
  DWORD count;
  for (HANDLE handle : {HANDLE(nullptr), event}) {
    quorl_test::StdoutCapture out;
    // The error is cleared before each call, so ERROR_INVALID_HANDLE must come from the call
    // itself; both the null handle and the event handle must log "bad file handle".
    SetLastError(0);
    EXPECT_FALSE(ReadFile(handle, buffer, 4, &count, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    SetLastError(0);
    EXPECT_FALSE(WriteFile(handle, buffer, 4, &count, nullptr));
    EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(handle, 0, nullptr, FILE_BEGIN));
    EXPECT_FALSE(SetEndOfFile(handle));
    EXPECT_FALSE(GetFileTime(handle, nullptr, nullptr, nullptr));
    EXPECT_NE(std::string::npos, out.Finish().find("bad file handle"));
  }
  CloseHandle(event);
}

}  // namespace
