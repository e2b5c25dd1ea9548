/*
 * Tests the Win32-style system information helpers against the running machine and, through
 * SystemFiles, against chosen contents of system files. Memory size comes from the MemTotal line
 * of /proc/meminfo, in kilobytes. The computer name comes from at most 30 bytes of /etc/hostname,
 * with one trailing newline dropped. Client names come from a host lookup of a strictly dotted
 * IPv4 address. GUIDs come from the kernel's random uuid text and are stored in text byte order.
 * ImageFiles covers image loading past a 14-byte header and file existence checks.
 */
#include "CommonL/SystemInfo.h"

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CommonL/LastError.h"
#include "support/TestSupport.h"

using quorl_test::StdoutCapture;
using quorl_test::TempDir;

namespace {

// Shows chosen content at system paths (/etc/hostname, /proc/meminfo, ...)
// for one test: the process moves into a mount namespace of its own and
// bind-mounts temporary files over the paths, undone on destruction.
class SystemFiles : public ::testing::Test {
 protected:
  // unshare gives the process its own mount namespace, and marking / recursively private keeps the
  // bind mounts made later from propagating outside it.
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    ASSERT_EQ(0, unshare(CLONE_NEWNS));
    ASSERT_EQ(0, mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr));
  }
  // Unmounting in reverse order takes a later mount off a path before any earlier mount beneath
  // it, and MNT_DETACH lets each unmount succeed even while the path is busy.
  void TearDown() override {
    for (auto it = m_mounted.rbegin(); it != m_mounted.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
  }
  void Show(const std::string& path, const std::string& content) {
    // Files are named after the current mount count, so every Show call writes a fresh file.
    std::string file = m_dir.File(std::to_string(m_mounted.size()));
    quorl_test::WriteFile(file, content);
    ASSERT_EQ(0, mount(file.c_str(), path.c_str(), nullptr, MS_BIND, nullptr)) << path;
    m_mounted.push_back(path);
  }
  // Hides everything in a directory behind an empty one.
  void Empty(const std::string& directory) {
    ASSERT_EQ(0, mount("tmpfs", directory.c_str(), "tmpfs", 0, nullptr)) << directory;
    m_mounted.push_back(directory);
  }

 private:
  TempDir m_dir;
  std::vector<std::string> m_mounted;
};

TEST(GetCurrentUser, IsTheEffectiveUsersLoginName) {
  struct passwd* entry = getpwuid(geteuid());
  ASSERT_NE(nullptr, entry);
  EXPECT_STREQ(entry->pw_name, GetCurrentUser());
}

TEST(GetPhysicallyInstalledSystemMemory, MatchesTheKernelsTotal) {
  struct sysinfo info;
  ASSERT_EQ(0, sysinfo(&info));
  unsigned long long kilobytes = 0;
  ASSERT_TRUE(GetPhysicallyInstalledSystemMemory(&kilobytes));
  // sysinfo counts totalram in units of mem_unit bytes, so multiplying and then dividing by 1024
  // gives kilobytes.
  EXPECT_EQ(static_cast<unsigned long long>(info.totalram) * info.mem_unit / 1024, kilobytes);
  EXPECT_FALSE(GetPhysicallyInstalledSystemMemory(nullptr));
}

struct MemInfoCase {
  const char* name;
  std::string content;
  BOOL result;
  unsigned long long kilobytes;
  const char* logged;
};

class MemInfo : public SystemFiles, public ::testing::WithParamInterface<MemInfoCase> {};

TEST_P(MemInfo, ParsesMemTotal) {
  const MemInfoCase& c = GetParam();
  Show("/proc/meminfo", c.content);
  unsigned long long kilobytes = 0;
  StdoutCapture out;
  EXPECT_EQ(c.result, GetPhysicallyInstalledSystemMemory(&kilobytes));
  EXPECT_EQ(c.kilobytes, kilobytes);
  std::string logged = out.Finish();
  if (c.logged != nullptr) {
    EXPECT_NE(std::string::npos, logged.find(c.logged)) << logged;
  }
}

// In the last two rows MemTotal: sits near the end of what the helper reads. The value, or the
// token itself, falls outside the bytes read, and the call fails as though MemTotal were absent.
INSTANTIATE_TEST_SUITE_P(
    Table, MemInfo,
    ::testing::Values(
        // Above 32 bits: the whole value must arrive.
        MemInfoCase{"SixtyFourBits", "MemTotal:       12345678901 kB\nMemFree: 1 kB\n", TRUE, 12345678901ull, nullptr},
        MemInfoCase{"NoMemTotal", "MemFree:        1000 kB\n", FALSE, 0, "MemTotal"},
        MemInfoCase{"NotANumber", "MemTotal:       lots kB\n", FALSE, 0, "could not parse number from: MemTotal"},
        MemInfoCase{"EmptyFile", "", FALSE, 0, "Could not read /proc/meminfo"},
        MemInfoCase{"ValueBeyondTheBytesRead", std::string(240, ' ') + "MemTotal:", FALSE, 0, "MemTotal"},
        MemInfoCase{"TokenCutByTheReadLimit", std::string(250, ' ') + "MemTotal:  99 kB\n", FALSE, 0, "MemTotal"}),
    [](const ::testing::TestParamInfo<MemInfoCase>& info) { return std::string(info.param.name); });

TEST(GetComputerName, ReadsTheHostnameFile) {
  std::string file = quorl_test::ReadFile("/etc/hostname").substr(0, 30);
  // Reference: the first 30 bytes, less one trailing newline. size reports the bytes read, newline
  // included ("recorder7\n" gives 10).
  std::string expected = !file.empty() && file.back() == '\n' ? file.substr(0, file.size() - 1) : file;
  char name[64];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetComputerName(name, &size));
  EXPECT_EQ(expected, name);
  EXPECT_EQ(file.size(), size);
  EXPECT_EQ(0u, GetLastError());
}

TEST(GetComputerName, RoomOfTheByteCountIsTooSmall) {
  // A size equal to the byte count is too small because the NUL needs one more byte; the call
  // reports bytes + 1 and leaves name untouched.
  DWORD bytes = DWORD(quorl_test::ReadFile("/etc/hostname").substr(0, 30).size());
  char name[64] = "untouched";
  DWORD size = bytes;
  EXPECT_FALSE(GetComputerName(name, &size));
  EXPECT_EQ(DWORD(ERROR_BUFFER_OVERFLOW), GetLastError());
  EXPECT_EQ(bytes + 1, size);
  EXPECT_STREQ("untouched", name);
}

struct HostnameCase {
  const char* name;
  std::string content;
  const char* expected;
  DWORD size;
};

class Hostnames : public SystemFiles, public ::testing::WithParamInterface<HostnameCase> {};

TEST_P(Hostnames, DropOnlyATrailingNewline) {
  const HostnameCase& c = GetParam();
  Show("/etc/hostname", c.content);
  char name[64];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetComputerName(name, &size));
  EXPECT_STREQ(c.expected, name);
  EXPECT_EQ(c.size, size);
}

// Only the last newline is dropped ("a\nb\n" keeps the inner one, size 4), and 40 bytes are cut to
// 30.
INSTANTIATE_TEST_SUITE_P(
    Table, Hostnames,
    ::testing::Values(HostnameCase{"WithNewline", "recorder7\n", "recorder7", 10},
                      HostnameCase{"WithoutNewline", "recorder7", "recorder7", 9},
                      HostnameCase{"OnlyTheLastNewline", "a\nb\n", "a\nb", 4},
                      HostnameCase{"ThirtyBytesAtMost", std::string(40, 'h'), "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhh", 30}),
    [](const ::testing::TestParamInfo<HostnameCase>& info) { return std::string(info.param.name); });

TEST_F(SystemFiles, EmptyHostnameFileFailsWithReadFault) {
  Show("/etc/hostname", "");
  char name[64];
  DWORD size = sizeof name;
  StdoutCapture out;
  EXPECT_FALSE(GetComputerName(name, &size));
  EXPECT_EQ(30u, GetLastError());
  EXPECT_NE(std::string::npos, out.Finish().find("could not read file: /etc/hostname or file is empty"));
}

TEST_F(SystemFiles, MissingHostnameFileFailsWithFileNotFound) {
  // A tmpfs over /etc hides the hostname file without deleting it.
  Empty("/etc");
  char name[64];
  DWORD size = sizeof name;
  StdoutCapture out;
  EXPECT_FALSE(GetComputerName(name, &size));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_NE(std::string::npos, out.Finish().find("could not open file: /etc/hostname"));
}

TEST(GetComputerName, NullBufferAsksForTheSize) {
  DWORD size = 100;
  // A null buffer fails with ERROR_BUFFER_OVERFLOW and reports the needed size; when size is null
  // too, the call fails with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(GetComputerName(nullptr, &size));
  EXPECT_EQ(DWORD(ERROR_BUFFER_OVERFLOW), GetLastError());
  EXPECT_EQ(quorl_test::ReadFile("/etc/hostname").substr(0, 30).size() + 1, size);
  EXPECT_FALSE(GetComputerName(nullptr, nullptr));
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(ResolveClientName, TextsThatAreNoDottedAddressGiveEmpty) {
  for (const char* text : {(const char*)nullptr, "", "1.2.3", "1.2.3.4.5", "a.b.c.d", "256.1.1.1", "::1", "1.2.3.4 "})
    EXPECT_STREQ("", ResolveClientName(text)) << (text ? text : "NULL");
}

TEST_F(SystemFiles, ResolveClientNameLooksTheAddressUp) {
  // With nsswitch reduced to files, the lookup reads only the hosts file shown here.
  Show("/etc/hosts", "127.0.0.1 quorl-test-host\n");
  Show("/etc/nsswitch.conf", "hosts: files\n");
  EXPECT_STREQ("quorl-test-host", ResolveClientName("127.0.0.1"));
  EXPECT_STREQ("", ResolveClientName("127.0.0.2"));
}

TEST(CoCreateGuid, GivesFreshVersionFourGuids) {
  GUID first, second;
  ASSERT_EQ(0, CoCreateGuid(&first));
  ASSERT_EQ(0, CoCreateGuid(&second));
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&first);
  EXPECT_EQ(4, bytes[6] >> 4);       // the version digit, in text order
  EXPECT_EQ(2, bytes[8] >> 6);       // the variant bits
  EXPECT_NE(0, memcmp(&first, &second, sizeof first));
  EXPECT_EQ(1, CoCreateGuid(nullptr));
}

TEST_F(SystemFiles, CoCreateGuidStoresTheBytesInTextOrder) {
  // The uuid text is fixed, so every byte can be compared; the first three fields are not
  // byte-swapped (byte 0 is 0x00, byte 3 is 0x33).
  Show("/proc/sys/kernel/random/uuid", "00112233-4455-6677-8899-aabbccddeeff\n");
  GUID guid;
  ASSERT_EQ(0, CoCreateGuid(&guid));
  const unsigned char expected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(0, memcmp(expected, &guid, 16));
}

TEST_F(SystemFiles, CoCreateGuidRefusesAShortText) {
  // A text cut after its second group is refused with 1.
  Show("/proc/sys/kernel/random/uuid", "00112233-4455\n");
  GUID guid = {};
  EXPECT_EQ(1, CoCreateGuid(&guid));
}

// Files behind GetResourceImage and FileExists.
class ImageFiles : public ::testing::Test {
 protected:
  std::string Make(const std::string& name, const std::string& content) {
    std::string path = m_dir.File(name);
    quorl_test::WriteFile(path, content);
    return path;
  }
  TempDir m_dir;
};

TEST_F(ImageFiles, ImageIsTheFileAfterItsFirst14Bytes) {
  // Fourteen header bytes come first, then the image; the 0x00 inside the image shows that the
  // copy does not stop at a NUL.
  std::string path = Make("a.bmp", "BMheaderheader" + std::string("\x01\x02\x00\x04", 4));
  BYTE* image = nullptr;
  ASSERT_TRUE(GetResourceImage(image, path.c_str()));
  ASSERT_NE(nullptr, image);
  EXPECT_EQ(0, memcmp(image, "\x01\x02\x00\x04", 4));
  // The test releases the image with free, so the helper's buffer must come from the malloc
  // family.
  free(image);
}

TEST_F(ImageFiles, FailuresAreLogged) {
  const struct {
    std::string path;
    const char* message;
  } cases[] = {{Make("short.bmp", std::string(14, 'x')), "empty file "},
               {m_dir.File("missing.bmp"), "Could not open "},
               {m_dir.path(), "read error for "}};  // a directory: no bytes can be read
  for (const auto& c : cases) {
    BYTE* image = nullptr;
    StdoutCapture out;
    EXPECT_FALSE(GetResourceImage(image, c.path.c_str()));
    EXPECT_NE(std::string::npos, out.Finish().find(c.message + c.path));
    // image stays null on every failure, so the caller has nothing to free.
    EXPECT_EQ(nullptr, image);
  }
}

TEST_F(ImageFiles, FileExistsWhenReadable) {
  EXPECT_TRUE(FileExists(Make("here", "x").c_str()));
  EXPECT_FALSE(FileExists(m_dir.File("absent").c_str()));
  // A null path is refused like an absent file.
  EXPECT_FALSE(FileExists(nullptr));
}

}  // namespace
