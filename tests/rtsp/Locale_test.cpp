#include "rtsp/Locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>

TEST(Locale, SwitchesNothingAndLeavesTheLockFree) {
  std::string before = setlocale(LC_NUMERIC, nullptr);
  {
    Locale locale("C", Numeric);
    EXPECT_EQ(before, setlocale(LC_NUMERIC, nullptr));
  }
  EXPECT_EQ(before, setlocale(LC_NUMERIC, nullptr));
  // Another thread can take the lock at once: nothing kept it held.
  bool taken = false;
  std::thread other([&] {
    Locale again("POSIX");
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken);
}
