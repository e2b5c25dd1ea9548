#include "CommonL/LastError.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

TEST(LastError, IsPerThread) {
  SetLastError(183);
  WSASetLastError(10060);
  std::thread([] {
    EXPECT_EQ(0u, GetLastError());
    errno = 0;
    EXPECT_EQ(0, WSAGetLastError());
    SetLastError(6);
  }).join();
  EXPECT_EQ(183u, GetLastError());
  errno = 0;
  EXPECT_EQ(10060, WSAGetLastError());
}

TEST(LastError, WSAGetLastErrorPrefersTheSystemErrno) {
  WSASetLastError(10053);
  EXPECT_EQ(-1, close(-1));
  EXPECT_EQ(EBADF, WSAGetLastError());
  errno = 0;
  EXPECT_EQ(10053, WSAGetLastError());
}

}  // namespace
