#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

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
    char host[64] = {};
    ExtractRemoteHost(c.name, host);
    EXPECT_STREQ(host, c.host) << c.name;
  }
}

TEST(VFSNames, LongHostIsCutAndNotTerminated) {
  std::string name = "||" + std::string(5000, 'h') + "/x";
  std::string host(4096, '#');
  ExtractRemoteHost(name.c_str(), host.data());
  EXPECT_EQ(host.find('#'), 4094u);
}

TEST(VFSNames, NormalizedNameIsAnUnchangedHeapCopy) {
  char host[32] = {};
  char* copy = VFSGetNormalizedFileName("||cam/day/1.gz", host);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "||cam/day/1.gz");
  EXPECT_STREQ(host, "cam");
  free(copy);
  EXPECT_EQ(VFSGetNormalizedFileName(nullptr, host), nullptr);
  char* empty = VFSGetNormalizedFileName("", host);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  free(empty);
}

TEST(VFSNames, AllocateReplacesTheBlockWithZeros) {
  void* block = malloc(8);
  VFSAllocate(4, &block);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(memcmp(block, "\0\0\0\0\0", 5), 0);
  VFSAllocate(0, &block);
  EXPECT_EQ(block, nullptr);
}

}  // namespace
