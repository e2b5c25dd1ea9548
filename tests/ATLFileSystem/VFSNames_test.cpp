/*
 * Checks the name helpers: ExtractRemoteHost takes the host from a "||host/path" name and writes
 * an empty string otherwise, VFSGetNormalizedFileName returns a malloc-owned copy of the name and
 * fills the host, and VFSAllocate sets a pointer to a zeroed block, or to null for size 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ATLFileSystem/VFSApi.h"

namespace {

struct HostCase {
  const char* name;
  const char* host;
};

TEST(VFSNames, RemoteHostComesFromTheDoubleBarPrefix) {
  const HostCase cases[] = {
      {"||recorder7/data/file.bin", "recorder7"},
      {"||lonehost", "lonehost"},
      {"/opt/data/file.bin", ""},
      {"|single/file", ""},
      {"", ""},
  };
  for (const HostCase& c : cases) {
    char host[64];
    // Filling with '#' shows that a terminator is written even for names without a host.
    memset(host, '#', sizeof host);
    ExtractRemoteHost(c.name, host, sizeof host);
    EXPECT_STREQ(host, c.host) << c.name;
  }
}

// A guard byte after the buffer shows any write past its size.
TEST(VFSNames, LongHostIsCutToTheBufferAndTerminated) {
  std::string name = "||" + std::string(5000, 'h') + "/x";
  for (size_t size : {1, 2, 9, 4095, 4096, 6000}) {
    std::vector<char> host(size + 1, '#');
    ExtractRemoteHost(name.c_str(), host.data(), size);
    // The host is cut to size - 1 characters but never more than 4094: size 9 keeps 8, while sizes
    // 4096 and 6000 both keep 4094.
    EXPECT_EQ(strlen(host.data()), std::min<size_t>(size - 1, 4094)) << size;
    EXPECT_EQ(host[size], '#') << size;
  }
  char untouched = '#';
  // Size 0 writes nothing at all, not even a terminator.
  ExtractRemoteHost(name.c_str(), &untouched, 0);
  EXPECT_EQ(untouched, '#');
}

TEST(VFSNames, NormalizedNameIsAnUnchangedHeapCopy) {
  char host[32];
  char* copy = VFSGetNormalizedFileName("||cam/day/1.gz", host, sizeof host);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "||cam/day/1.gz");
  EXPECT_STREQ(host, "cam");
  free(copy);
  EXPECT_EQ(VFSGetNormalizedFileName(nullptr, host, sizeof host), nullptr);
  char* empty = VFSGetNormalizedFileName("", host, sizeof host);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  free(empty);
}

TEST(VFSNames, AllocateReplacesTheBlockWithZeros) {
  void* block = malloc(8);
  VFSAllocate(4, &block);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(memcmp(block, "\0\0\0\0\0", 5), 0);
  // Size 0 leaves the pointer null.
  VFSAllocate(0, &block);
  EXPECT_EQ(block, nullptr);
}

}  // namespace
