// The registry with its memcached stopped part-way: every answer then comes
// from the settings database and stays correct.
#include <gtest/gtest.h>

#include <string>

#include "Common/DvrRegistry.h"
#include "Common/Registry.h"
#include "Common/RegistryApi.h"
#include "RegistryTestSupport.h"
#include "support/TestSupport.h"

namespace {

using quorl_test::CachedEntry;
using quorl_test::MemcachedOutage;
using quorl_test::SeedValue;

class RegistryCacheOutageTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    path = "SOFTWARE\\DRX Tech\\" + quorl_test::UniqueToken("Out");
  }
  DWORD Read(const char* name) {
    CRegistry registry;
    registry.ChangeNode(path.c_str(), nullptr, 0, KEY_ALL_ACCESS);
    return registry.ReadIntValue(name, 99);
  }
  void Write(const char* name, DWORD value) {
    CRegistry registry;
    registry.ChangeNode(path.c_str(), nullptr, 0, KEY_ALL_ACCESS);
    ASSERT_EQ(ERROR_SUCCESS, registry.WriteValue(name, value));
  }
  std::string path;
};

TEST_F(RegistryCacheOutageTest, ValuesWrittenWhileTheCacheIsDownAreReadBackCorrectly) {
  Write("Port", 1);
  ASSERT_EQ(1u, Read("Port"));
  {
    MemcachedOutage outage;
    EXPECT_EQ(1u, Read("Port"));
    Write("Port", 2);
    EXPECT_EQ(2u, Read("Port"));
    EXPECT_EQ(99u, Read("Absent"));
  }
  EXPECT_EQ(2u, Read("Port"));  // the restarted cache is empty: no stale entry
  EXPECT_EQ("dword:2", CachedEntry("'Local Machine','" + path + "\\','Port'").value_or(""));
}

TEST_F(RegistryCacheOutageTest, KeyExistenceAndValueQueriesStayCorrect) {
  SeedValue(path, "Name", "string:camera");
  MemcachedOutage outage;
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key));
  char text[16] = {0};
  DWORD length = sizeof text;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueEx(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &length));
  EXPECT_STREQ("camera", text);
  RegCloseKey(key);
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegOpenKeyEx(HKEY_LOCAL_MACHINE, (path + "\\None").c_str(), 0, KEY_READ, &key));
  CDvrRegistry dvr;
  EXPECT_EQ(1, dvr.ChangeNode(path.c_str(), nullptr, 0, KEY_READ));
  EXPECT_STREQ("camera", dvr.ReadStringValue("Name", ""));
  EXPECT_EQ(1, dvr.DeleteKey(path.c_str()));
  EXPECT_EQ(0, dvr.ChangeNode(path.c_str(), nullptr, 0, KEY_READ));
}

}  // namespace
