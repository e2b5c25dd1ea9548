/*
 * Checks the Win32-style process helpers against the running machine. GetUserName copies the real
 * user's login name only when the given size leaves room for the terminating NUL, and it reports
 * that needed size whether it succeeds or not. GetModuleFileName is refused, returns 0 and logs a
 * journal message.
 */
#include "CommonL/Process.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/TestSupport.h"

namespace {

// Reads the real user's name straight from the password database, so it can serve as the reference
// that GetUserName must match.
std::string RealUserName() { return getpwuid(getuid())->pw_name; }

TEST(GetUserName, CopiesTheRealUserWhenThereIsRoomForTheNul) {
  std::string expected = RealUserName();
  char buffer[64];
  memset(buffer, 'x', sizeof buffer);
  // The name length plus one is the smallest size that must succeed, and the call leaves size at
  // that same count.
  DWORD size = static_cast<DWORD>(expected.size() + 1);
  EXPECT_TRUE(GetUserName(buffer, &size));
  EXPECT_EQ(expected, buffer);
  EXPECT_EQ(expected.size() + 1, size);
}

TEST(GetUserName, TooSmallABufferGetsNothing) {
  std::string expected = RealUserName();
  char buffer[64];
  // The 'x' fill shows that a refused call writes nothing, not even the first byte; size stays at
  // the length passed in.
  memset(buffer, 'x', sizeof buffer);
  DWORD size = static_cast<DWORD>(expected.size());
  EXPECT_FALSE(GetUserName(buffer, &size));
  EXPECT_EQ(expected.size(), size);
  EXPECT_EQ('x', buffer[0]);
}

TEST(GetModuleFileName, IsRefusedWithALog) {
  REQUIRE_TEST_NAMESPACE();
  char path[MAX_PATH] = {};
  EXPECT_EQ(0u, GetModuleFileName(nullptr, path, sizeof path));
  EXPECT_TRUE(quorl_test::WaitForJournalMessage("Should not call this function"));
}

}  // namespace
